// Text from files and peers made safe to put on a terminal: control bytes shown as \xHH.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// C0 controls, DEL, the C1 range (raw or UTF-8 encoded) and bytes that are not UTF-8 come out
// as \xHH; line ends stay when keep_newlines is set.
std::string escape_controls(std::string_view text, bool keep_newlines = false);

} // namespace pc
