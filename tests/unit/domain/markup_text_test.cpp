#include "domain/markup_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace tolvarek_desktop::domain;

// The notes' markup as a reader sees it, for the search snippets: no tag, no entity, and no piece
// of a tag where a chunk was cut through one.
TEST(Text, MarkupPlainTextDropsTagsDecodesEntitiesOnceAndCutTagEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"<p>Angoisse du soir…</p>", "Angoisse du soir…"},
      {"<p>un</p><p>deux</p>", "un deux"},
      {"<p>un&nbsp;&NBSP;deux &amp; &lt;trois&gt; &quot;q&quot; l&#39;a l&apos;b</p>",
       "un deux & <trois> \"q\" l'a l'b"},
      // Decoded once: what the practitioner typed as "&lt;" stays that text.
      {"<p>&amp;lt;</p>", "&lt;"},
      {"ss=\"x\">début <strong>fin</stro", "début fin"},
      {"<p class=\"a\">texte</p><p cla", "texte"},
      {"a &gt; b", "a > b"},
      // A bare '>' is the end of a tag the piece begins inside.
      {"b\"> suite", "suite"},
      {"sans balise\n\tsur  deux lignes", "sans balise sur deux lignes"},
      {"&unknown; & seul", "&unknown; & seul"},
      {"", ""},
      {"<br>", ""},
  };
  for (const auto& [markup, plain] : cases) EXPECT_EQ(text::markup_plain_text(markup), plain) << markup;
}
