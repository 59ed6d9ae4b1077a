#pragma once

#include <string>
#include <string_view>

namespace vellod {

// AppendScriptText()
//
// Appends `text` to `out` so that it stays one plain JavaScript string value inside an HTML
// script element, whichever quote encloses it: quotes, backslash, "<", ">", "&", every control
// character and the line terminators U+2028 and U+2029 are written as \uXXXX escapes. Other bytes
// (UTF-8 text included) are copied. Nothing a configuration line or a logged request holds can end
// the string or the script this way.
void AppendScriptText(std::string& out, std::string_view text);

// ScriptText()
//
// AppendScriptText() into a new text.
std::string ScriptText(std::string_view text);

// IsSitePageName()
//
// Whether `name` may name the page of the administration site that a reply loads into its frame:
// only letters, digits, "/", ".", "_" and "-", not beginning with "//" (another host). Such a name
// has no scheme (no "javascript:"), no blank, quote or "=" to leave an attribute value, and nothing
// HTML-escaping would change. The empty name loads nothing and is allowed.
bool IsSitePageName(std::string_view name);

}  // namespace vellod
