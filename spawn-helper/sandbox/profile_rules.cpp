// Reading a profile's file rules back.
#include "spawn-helper/sandbox/profile_rules.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

namespace pierwick::sandbox {

namespace {

// One node of the profile's parenthesised syntax.
struct Node {
  enum class Kind { list, atom, string, regex };
  Kind kind = Kind::atom;
  std::string text;
  std::vector<Node> children;
};

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::vector<Node> readAll() {
    std::vector<Node> forms;
    skipSpace();
    while (position_ < text_.size()) {
      forms.push_back(readNode(0));
      skipSpace();
    }
    return forms;
  }

private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + " at byte " + std::to_string(position_));
  }

  void skipSpace() {
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c == ';') {
        while (position_ < text_.size() && text_[position_] != '\n') {
          ++position_;
        }
      } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++position_;
      } else {
        return;
      }
    }
  }

  Node readNode(int depth) {
    if (depth > 16) {
      fail("the profile nests too deeply");
    }
    const char c = text_[position_];
    if (c == '(') {
      ++position_;
      Node list{Node::Kind::list, "", {}};
      skipSpace();
      while (position_ < text_.size() && text_[position_] != ')') {
        list.children.push_back(readNode(depth + 1));
        skipSpace();
      }
      if (position_ >= text_.size()) {
        fail("the profile ends inside a rule");
      }
      ++position_;
      return list;
    }
    if (c == ')') {
      fail("unexpected \")\"");
    }
    if (c == '"') {
      return Node{Node::Kind::string, readString(), {}};
    }
    if (c == '#' && position_ + 1 < text_.size() && text_[position_ + 1] == '"') {
      // A pattern is written unchanged between its quotes; it ends at a quote that closes a
      // matcher.
      const std::size_t start = position_ + 2;
      const std::size_t end = text_.find("\")", start);
      if (end == std::string_view::npos) {
        fail("unterminated pattern");
      }
      position_ = end + 1;
      return Node{Node::Kind::regex, std::string(text_.substr(start, end - start)), {}};
    }
    const std::size_t start = position_;
    while (position_ < text_.size() && text_[position_] != ' ' && text_[position_] != '\n' &&
           text_[position_] != '(' && text_[position_] != ')') {
      ++position_;
    }
    return Node{Node::Kind::atom, std::string(text_.substr(start, position_ - start)), {}};
  }

  std::string readString() {
    ++position_;
    std::string value;
    while (position_ < text_.size() && text_[position_] != '"') {
      if (text_[position_] == '\\' && position_ + 1 < text_.size()) {
        ++position_;
      }
      value += text_[position_++];
    }
    if (position_ >= text_.size()) {
      fail("unterminated string");
    }
    ++position_;
    return value;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

bool isAtom(const Node& node, std::string_view text) {
  return node.kind == Node::Kind::atom && node.text == text;
}

// Operations the helper meets without Landlock file rules: the mount namespace hides other
// sockets, scoping keeps signals and abstract sockets inside the sandbox, and no new privileges
// leaves set-user-id programs powerless. The rest name services this system does not have.
const std::set<std::string, std::less<>>& otherOperations() {
  static const std::set<std::string, std::less<>> names = {"mach-lookup",
                                                           "appleevent-send",
                                                           "job-creation",
                                                           "user-preference-write",
                                                           "process-exec*",
                                                           "network-outbound",
                                                           "signal",
                                                           "process-info*",
                                                           "sysctl-read",
                                                           "mach-task-name",
                                                           "mach-priv-task-port"};
  return names;
}

Matcher matcherOf(const Node& node) {
  if (node.kind != Node::Kind::list || node.children.size() != 2 ||
      node.children[0].kind != Node::Kind::atom) {
    throw std::runtime_error("a file rule holds something that is not a path filter");
  }
  const std::string& kind = node.children[0].text;
  const Node& argument = node.children[1];
  if ((kind == "subpath" || kind == "literal") && argument.kind == Node::Kind::string) {
    if (!argument.text.starts_with("/")) {
      throw std::runtime_error("a path filter names a relative path: " + argument.text);
    }
    return Matcher{kind == "subpath" ? Matcher::Kind::subpath : Matcher::Kind::literal,
                   argument.text, std::nullopt};
  }
  if (kind == "regex" && argument.kind == Node::Kind::regex) {
    auto pattern = PathPattern::compile(argument.text);
    if (!pattern) {
      throw std::runtime_error("a path pattern is not one the helper knows (" + pattern.error() +
                               "): " + argument.text);
    }
    return Matcher{Matcher::Kind::regex, argument.text, std::move(*pattern)};
  }
  throw std::runtime_error("unknown path filter \"" + kind + "\"");
}

}  // namespace

std::optional<std::string> literalPrefix(const std::string& pattern) {
  const auto compiled = PathPattern::compile(pattern);
  if (!compiled) {
    return std::nullopt;
  }
  return compiled->literalPrefix();
}

bool matches(const Matcher& matcher, std::string_view path) {
  switch (matcher.kind) {
    case Matcher::Kind::subpath:
      return liesIn(path, matcher.text);
    case Matcher::Kind::literal:
      return path == matcher.text;
    case Matcher::Kind::regex:
      return matcher.compiled->matches(path);
  }
  return false;
}

ProfileRules ProfileRules::parse(std::string_view text) {
  const std::vector<Node> forms = Reader(text).readAll();
  if (forms.size() < 2 || forms[0].kind != Node::Kind::list || forms[0].children.size() != 2 ||
      !isAtom(forms[0].children[0], "version") || !isAtom(forms[0].children[1], "1")) {
    throw std::runtime_error("the profile does not begin with (version 1)");
  }
  if (forms[1].kind != Node::Kind::list || forms[1].children.size() != 2 ||
      !isAtom(forms[1].children[0], "allow") || !isAtom(forms[1].children[1], "default")) {
    throw std::runtime_error("the profile does not allow by default");
  }
  ProfileRules profile;
  for (std::size_t index = 2; index < forms.size(); ++index) {
    const Node& form = forms[index];
    if (form.kind != Node::Kind::list || form.children.size() < 2 ||
        !(isAtom(form.children[0], "allow") || isAtom(form.children[0], "deny")) ||
        form.children[1].kind != Node::Kind::atom) {
      throw std::runtime_error("the profile holds a rule the helper does not know");
    }
    Rule rule;
    rule.allow = form.children[0].text == "allow";
    std::size_t next = 1;
    bool fileRule = false;
    for (; next < form.children.size() && form.children[next].kind == Node::Kind::atom; ++next) {
      const std::string& operation = form.children[next].text;
      if (operation == "file-read*") {
        rule.read = fileRule = true;
      } else if (operation == "file-write*") {
        rule.write = fileRule = true;
      } else if (operation == "file-read-metadata") {
        fileRule = true;  // looking a path up is never refused here
      } else if (otherOperations().contains(operation) && next == 1) {
        break;
      } else {
        throw std::runtime_error("unknown operation \"" + operation + "\"");
      }
    }
    if (!fileRule) {
      continue;
    }
    for (; next < form.children.size(); ++next) {
      rule.matchers.push_back(matcherOf(form.children[next]));
    }
    if (rule.read || rule.write) {
      profile.rules_.push_back(std::move(rule));
    }
  }
  return profile;
}

bool ProfileRules::allows(std::string_view path, AccessClass access) const {
  bool answer = true;
  for (const Rule& rule : rules_) {
    if (access == AccessClass::read ? !rule.read : !rule.write) {
      continue;
    }
    for (const Matcher& matcher : rule.matchers) {
      if (matches(matcher, path)) {
        answer = rule.allow;
        break;
      }
    }
  }
  return answer;
}

}  // namespace pierwick::sandbox
