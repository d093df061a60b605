#pragma once

#include <string>
#include <string_view>

namespace tolvarek_desktop::domain::text {

// What a reader sees of the notes' markup, as plain text: every tag becomes a space, the entities
// the editor writes are decoded once (&nbsp; &amp; &lt; &gt; &quot; &#39; &apos;), runs of white
// space become one space, and the ends are trimmed. A piece cut from the markup may begin inside
// a tag or end in one: a '>' before any '<' ends such a head, and a '<' never closed starts a tail;
// both are dropped.
std::string markup_plain_text(std::string_view markup);

}  // namespace tolvarek_desktop::domain::text
