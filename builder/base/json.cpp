/*
 * Builds JSON by appending to strings, with no document tree: the value functions return finished
 * JSON text, and json_field joins such values into an object or a bare member list that its caller
 * opens and closes.
 */
#include "base/json.h"

#include <cstdio>

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_string_or_null(const char* text) {
  return text == nullptr ? "null" : json_string(text);
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

void json_field(std::string* object, const char* name, const std::string& value) {
  // An empty string counts as a start too, so members can be gathered without their braces. The
  // value goes in unescaped and must already be JSON.
  bool first = object->empty() || object->back() == '{';
  *object += (first ? "\"" : ",\"") + std::string(name) + "\":" + value;
}
