/*
 * Runs plist::Unmarshal and plist::Marshal over small record types and compares the filled
 * members, the exact output and the exact error texts. Agent covers plain members and a list of
 * strings, while Outer and Inner add a reference, a list of records and two members that answer to
 * one key. Doc wraps a body in the root element, so cases with a broken or missing root spell out
 * their whole document.
 */
#include "lib/plist/plist.h"

#include <gtest/gtest.h>

namespace plist_test {

struct Agent {
  bool RunAtLoad = false;
  std::string Label;
  std::vector<std::string> ProgramArguments;
  static constexpr std::string_view kPlistName = "test.Agent";
  static auto PlistFields() {
    return std::make_tuple(plist::Field("RunAtLoad", &Agent::RunAtLoad, "RunAtLoad"),
                           plist::Field("Label", &Agent::Label, "Label"),
                           plist::Field("ProgramArguments", &Agent::ProgramArguments, "ProgramArguments"));
  }
};

struct Inner {
  int64_t N = 0;
  static constexpr std::string_view kPlistName = "test.Inner";
  // The name and the key differ here, so a document may select the member by N or by count, while
  // writing uses count.
  static auto PlistFields() { return std::make_tuple(plist::Field("N", &Inner::N, "count")); }
};

// Other has the key "Name", which is also the name of the member before it. Reading that key
// therefore stops at Name and does not reach Other, and writing puts out the key twice.
struct Outer {
  std::unique_ptr<Inner> Ref;
  std::vector<Inner> List;
  std::string Name;
  std::string Other;
  static constexpr std::string_view kPlistName = "test.Outer";
  static auto PlistFields() {
    return std::make_tuple(plist::Field("Ref", &Outer::Ref), plist::Field("List", &Outer::List),
                           plist::Field("Name", &Outer::Name), plist::Field("Other", &Outer::Other, "Name"));
  }
};

std::string Doc(const std::string& body) { return "<plist version=\"1.0\">" + body + "</plist>"; }

TEST(Plist, ReadsAndReportsAsTheFormatSays) {
  struct Case {
    std::string doc;
    std::string err;  // empty: succeeds
  };
  // Unmarshal stops at the first fault, so each text tells which step refused the document. A
  // wrong root fails before the value is looked at, a known key's value fails on its type, and an
  // unknown key's value fails in SkipValue. With Unknown followed directly by the closing dict
  // tag, SkipValue meets that tag at depth 0 and reports an unexpected closing tag.
  for (const auto& c : std::vector<Case>{
           {"<?xml version=\"1.0\"?>" + Doc("<dict></dict>"), "not a plist"},
           {"<plst version=\"1.0\"><dict></dict></plist>", "not a plist"},
           {"", "not a plist"},
           {Doc("<dict></dict><x/>"), "junk on end of plist"},
           {"<plist version=\"1.0\"><dict></dict>", "junk on end of plist"},
           {Doc("<dict><key>RunAtLoad</key><integer>1</integer></dict>"),
            "cannot unmarshal <integer> into non-int bool"},
           {Doc("<dict><key>Label</key><true/></dict>"), "cannot unmarshal <true/> or <false/> into non-bool string"},
           {Doc("<dict><key>Label</key><array></array></dict>"), "cannot unmarshal <array> into non-slice string"},
           {Doc("<array></array>"), "cannot unmarshal <array> into non-slice test.Agent"},
           {Doc("<dict><key>ProgramArguments</key><dict></dict></dict>"),
            "cannot unmarshal <dict> into non-struct []string"},
           {Doc("<dict><key>ProgramArguments</key><array><integer>1</integer></array></dict>"),
            "cannot unmarshal <integer> into non-int string"},
           {Doc("<dict><string>x</string></dict>"), "unexpected tag <string> inside <dict>"},
           {Doc("<dict><key>Label<b></dict>"), "unexpected tag <b> inside <dict>"},
           {"<plist version=\"1.0\"><dict><key>Label</key><string>x</string>", "eof inside <dict>"},
           {"<plist version=\"1.0\"><dict><key>ProgramArguments</key><array>", "eof inside <array>"},
           {"<plist version=\"1.0\"><dict><key>Label</key><string>x", "eof inside <string>"},
           {Doc("<dict><key>Label</key><string>x</key></dict>"), "expected </string> but got </key>"},
           {Doc("<dict><key>Label</key><dict/></dict>"), "unexpected tag <dict/>"},
           {Doc("<dict><key>Label</key><real>1.5</real></dict>"), "unexpected tag <real>"},
           {"<plist version=\"1.0\"><dict><key>Label</key>", "unexpected end of data"},
           {Doc("<dict><key>Unknown</key></dict>"), "unexpected closing tag"},
           {"<plist version=\"1.0\"><dict><key>Unknown</key><dict>", "unexpected eof"},
           {Doc("<dict><key>Unknown</key><dict><key>a</key><array><true/></array></dict>"
                "<key>Label</key><string>L</string></dict>"),
            ""},
       }) {
    // A fresh record for each case, because a read that fails late leaves the members it had
    // already filled.
    Agent a;
    auto st = plist::Unmarshal(c.doc, a);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << c.doc << ": " << st.error().Text();
    } else {
      // Leaves the test when a bad document is accepted, as the next line needs an error to read.
      ASSERT_FALSE(st) << c.doc;
      EXPECT_EQ(st.error().Text(), c.err) << c.doc;
    }
  }
}

TEST(Plist, TakesTextsAsTheyStandAndSkipsUnknownKeys) {
  Agent a;
  // White space between elements is the text before the next tag, which the reader passes over;
  // inside a string element it is part of the value. Extra has a self-closing value, which
  // SkipValue finishes at depth 0.
  ASSERT_TRUE(plist::Unmarshal(Doc("\n\t<dict>\n\t\t<key>Extra</key>\n\t\t<true/>\n\t\t<key>Label</key>"
                                   "<string> a&amp;b </string>\n\t\t<key>RunAtLoad</key><true/>\n"
                                   "<key>ProgramArguments</key><array><string>A</string><string>B</string></array>"
                                   "</dict>\n"),
                               a));
  EXPECT_EQ(a.Label, " a&amp;b ");
  EXPECT_TRUE(a.RunAtLoad);
  EXPECT_EQ(a.ProgramArguments, (std::vector<std::string>{"A", "B"}));

  Outer o;
  // Ref starts empty and is created by the read. Inner's member is selected once by its key and
  // once by its name.
  ASSERT_TRUE(plist::Unmarshal(Doc("<dict><key>Ref</key><dict><key>count</key><integer>-42</integer></dict>"
                                   "<key>List</key><array><dict><key>N</key><integer>+7</integer></dict></array>"
                                   "<key>Name</key><string>first member wins</string></dict>"),
                               o));
  ASSERT_NE(o.Ref, nullptr);
  EXPECT_EQ(o.Ref->N, -42);
  ASSERT_EQ(o.List.size(), 1u);
  EXPECT_EQ(o.List[0].N, 7);
  EXPECT_EQ(o.Name, "first member wins");
  EXPECT_EQ(o.Other, "");

  // Parsing stops at the x and at the dot before the end of the text, the empty text has no
  // digits, and the twenty nines exceed even uint64_t.
  for (std::string bad : {"12x", "", "99999999999999999999", "1.5"}) {
    Inner in;
    auto st = plist::Unmarshal(Doc("<dict><key>N</key><integer>" + bad + "</integer></dict>"), in);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Text(), "non-integer in <integer> tag: " + bad);
  }
  // The magnitude is one more than INT64_MAX, which is accepted only behind a minus sign.
  Inner min;
  ASSERT_TRUE(plist::Unmarshal(Doc("<dict><key>N</key><integer>-9223372036854775808</integer></dict>"), min));
  EXPECT_EQ(min.N, INT64_MIN);
}

TEST(Plist, WritesOneTabPerDepth) {
  Agent a{true, "L", {"A", "B"}};
  auto out = plist::Marshal(a);
  ASSERT_TRUE(out);
  // The outer dict stands at depth 0, so its keys get one tab and the strings inside the array get
  // two.
  EXPECT_EQ(*out,
            "\n<plist version=\"1.0\">\n<dict>\n\t<key>RunAtLoad</key>\n\t<true/>\n\t<key>Label</key>\n"
            "\t<string>L</string>\n\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>A</string>\n"
            "\t\t<string>B</string>\n\t</array>\n</dict>\n</plist>\n");
  Agent back;
  // Marshal's text opens with a line feed, and substr(1) drops it. The temporary string lives
  // until Unmarshal has returned, and the members hold their own copies.
  ASSERT_TRUE(plist::Unmarshal(out->substr(1), back));
  EXPECT_EQ(back.Label, "L");
  EXPECT_TRUE(back.RunAtLoad);
  EXPECT_EQ(back.ProgramArguments, a.ProgramArguments);

  Outer o;
  o.List.push_back(Inner{-3});
  // Ref comes first in PlistFields and its failure ends the walk, so the filled List does not
  // matter yet.
  EXPECT_EQ(plist::Marshal(o).error().Text(), "cannot marshal an empty *test.Inner");
  o.Ref = std::make_unique<Inner>(Inner{5});
  o.Name = "a&amp;b";
  EXPECT_EQ(*plist::Marshal(o),
            "\n<plist version=\"1.0\">\n<dict>\n\t<key>Ref</key>\n\t<dict>\n\t\t<key>count</key>\n"
            "\t\t<integer>5</integer>\n\t</dict>\n\t<key>List</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>count</key>\n"
            "\t\t\t<integer>-3</integer>\n\t\t</dict>\n\t</array>\n\t<key>Name</key>\n\t<string>a&amp;b</string>\n"
            "\t<key>Name</key>\n\t<string></string>\n</dict>\n</plist>\n");
}

}  // namespace plist_test
