// libyaml's parser and its events as owned values, so that every way out of a read releases them.
#pragma once

#include <yaml.h>

namespace pierwick {

struct YAMLParser {
  yaml_parser_t raw;
  YAMLParser() { yaml_parser_initialize(&raw); }
  ~YAMLParser() { yaml_parser_delete(&raw); }
  YAMLParser(const YAMLParser&) = delete;
  YAMLParser& operator=(const YAMLParser&) = delete;
};

// `filled` once yaml_parser_parse has put an event in `raw`.
struct YAMLEvent {
  yaml_event_t raw{};
  bool filled = false;
  ~YAMLEvent() {
    if (filled) {
      yaml_event_delete(&raw);
    }
  }
};

}  // namespace pierwick
