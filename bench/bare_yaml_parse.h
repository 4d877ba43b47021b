// The anchor of the YAML benchmarks: libyaml's event parse of a text and nothing else.
#pragma once

#include <string_view>

#include <yaml.h>

namespace bench {

inline void parseYAMLEventsBare(std::string_view text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_event_t event;
  bool done = false;
  while (!done && yaml_parser_parse(&parser, &event)) {
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
}

}  // namespace bench
