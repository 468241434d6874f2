/*
 * Checks URL escaping, query strings and HTML entities by comparing exact output and by turning
 * escaped text back into the original. Query and path escaping are tested side by side because
 * they treat blanks, '+' and several separators differently. ParseQuery returns the pairs it could
 * read and reports trouble through an optional error, so its tests look at both. Encode is the
 * reverse step and gives a fixed key order.
 */
#include "lib/base/escape.h"

#include <gtest/gtest.h>

namespace base {
namespace escape_test {

TEST(UrlEscapeTest, QueryAndPathEscaping) {
  // A blank becomes '+', so a real plus must become %2B. The accented letter is escaped as its two
  // UTF-8 bytes, C3 and A9.
  EXPECT_EQ(url::QueryEscape("a b+c%d/\u00E9?&=#"), "a+b%2Bc%25d%2F%C3%A9%3F%26%3D%23");
  EXPECT_EQ(url::QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(url::QueryEscape(""), "");
  EXPECT_EQ(url::QueryEscape(std::string("\0\xFF", 2)), "%00%FF");
  // In a path a blank is %20 and '+' stands for itself, while '/', ';', ',' and '?' are escaped.
  EXPECT_EQ(url::PathEscape("a b+c/d;e,f?g:h@i&j=k$"), "a%20b+c%2Fd%3Be%2Cf%3Fg:h@i&j=k$");
  EXPECT_EQ(url::PathEscape("\u00E9~"), "%C3%A9~");
}

TEST(UrlEscapeTest, Unescaping) {
  EXPECT_EQ(*url::QueryUnescape("a+b%2Bc%e2%82%AC"), "a b+c\u20AC");
  EXPECT_EQ(*url::PathUnescape("a+b%20"), "a+b ");
  EXPECT_EQ(*url::QueryUnescape(""), "");
  struct Bad {
    std::string in, message;
  };
  // The message quotes the text from the '%' on, three characters at most: "x%g1yz" reports "%g1"
  // and "abc%4" reports "%4".
  const Bad bad[] = {
      {"%zz", "invalid URL escape \"%zz\""},
      {"abc%4", "invalid URL escape \"%4\""},
      {"%", "invalid URL escape \"%\""},
      {"x%g1yz", "invalid URL escape \"%g1\""},
  };
  for (const Bad& b : bad) {
    auto q = url::QueryUnescape(b.in);
    ASSERT_FALSE(q.has_value()) << b.in;
    EXPECT_EQ(q.error().Text(), b.message);
    EXPECT_FALSE(url::PathUnescape(b.in).has_value()) << b.in;
  }
  const std::string all = "~!@#$%^&*()_+ \u00E9/?";
  EXPECT_EQ(*url::QueryUnescape(url::QueryEscape(all)), all);
  EXPECT_EQ(*url::PathUnescape(url::PathEscape(all)), all);
}

TEST(UrlEscapeTest, ParseQueryKeepsGoodPairsAndFirstError) {
  std::optional<Error> err;
  // "c" gets an empty value and the gap in "&&" gives no pair. "d" and "e" are both dropped, but
  // only the error of "d", the first, is kept.
  const url::Values v = url::ParseQuery("b=2&a=1&a=3&c&&d=%zz&e=x;y&f=a+b%21", &err);
  EXPECT_EQ(v, (url::Values{{"a", {"1", "3"}}, {"b", {"2"}}, {"c", {""}}, {"f", {"a b!"}}}));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Text(), "invalid URL escape \"%zz\"");

  std::optional<Error> semi;
  // The semicolon spoils the whole piece up to the next '&', so neither a nor b appears.
  EXPECT_EQ(url::ParseQuery("a=1;b=2&c=3", &semi), (url::Values{{"c", {"3"}}}));
  ASSERT_TRUE(semi.has_value());
  EXPECT_EQ(semi->Text(), "invalid semicolon separator in query");

  std::optional<Error> none;
  // Only the first '=' separates key and value, so the value is "1=2".
  EXPECT_EQ(url::ParseQuery("x=1=2", &none), (url::Values{{"x", {"1=2"}}}));
  EXPECT_FALSE(none.has_value());
  // Get returns the first of several values. For an absent key it returns "", the same as for a
  // key with an empty value.
  EXPECT_EQ(url::Get(v, "a"), "1");
  EXPECT_EQ(url::Get(v, "zz"), "");
}

TEST(UrlEscapeTest, EncodeSortsKeys) {
  // Keys sort by byte, so "B" comes before "a", while the values of one key keep their order: 1,
  // then 3.
  const url::Values v{{"b", {"2"}}, {"a", {"1", "3"}}, {"q r", {"x&y"}}, {"B", {""}}};
  EXPECT_EQ(url::Encode(v), "B=&a=1&a=3&b=2&q+r=x%26y");
  EXPECT_EQ(url::Encode({}), "");
  EXPECT_EQ(url::ParseQuery(url::Encode(v)), v);
}

TEST(HtmlEscapeTest, EscapeString) {
  EXPECT_EQ(html::EscapeString("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(html::EscapeString("plain \u00E9"), "plain \u00E9");
}

TEST(HtmlEscapeTest, UnescapeString) {
  struct Case {
    std::string in, out;
  };
  // Entities are decoded in one pass, so "&amp;amp;" yields "&amp;" and not "&". The number
  // 1114112 is 0x110000, one past the last code point, and becomes U+FFFD, as do zero and
  // surrogates. Without ';' "&amp" is still decoded but "&apos" is left as text.
  const Case cases[] = {
      {"&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"},
      {"&amp;amp;", "&amp;"},
      {"&#65;&#x42;&#X43;&#65", "ABCA"},
      {"&#128;&#x9F;", "\u20AC\u0178"},      // read as Windows-1252
      {"&#0;&#xD800;&#1114112;", "\uFFFD\uFFFD\uFFFD"},
      {"&#99999999999999999999;", "\uFFFD"},
      {"&ampx &amp &ampx;", "&x & &x;"},                // legacy names without ';'
      {"&apos;&trade;&hellip;", "'\u2122\u2026"},
      {"&apos &bogus; & &#; &#a;", "&apos &bogus; & &#; &#a;"},
      {"a&nbsp;b&copy", "a\u00A0b\u00A9"},
      {"no entities", "no entities"},
  };
  for (const Case& c : cases) EXPECT_EQ(html::UnescapeString(c.in), c.out) << c.in;
  const std::string text = "<p class=\"a\">R&D's</p>";
  EXPECT_EQ(html::UnescapeString(html::EscapeString(text)), text);
}

}  // namespace escape_test
}  // namespace base
