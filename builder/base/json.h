// JSON text for the page, which reads what the builder found as data: a
// string in double quotes with JSON's escapes, and null for a value that
// is not there.
#ifndef KESTRIX_BUILDER_JSON_H
#define KESTRIX_BUILDER_JSON_H

#include <cstdint>
#include <string>
#include <string_view>

// `text` as a JSON string. Its bytes are kept as they are, UTF-8 being
// JSON's own; control characters are escaped, as JSON requires.
std::string json_string(std::string_view text);
// A string, or null for nullptr.
std::string json_string_or_null(const char* text);
std::string json_bool(bool value);

// `"name":value`, the separating comma before it unless it comes first.
void json_field(std::string* object, const char* name, const std::string& value);

#endif
