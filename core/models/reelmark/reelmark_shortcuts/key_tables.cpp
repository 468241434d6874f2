// The label tables of the clipping shortcut: the keyboard page's US names, the modifier names and
// each layout's differences from the US names.
#include <string_view>

#include "core/models/reelmark/reelmark_shortcuts/reelmark_shortcuts.h"

namespace core::models::reelmark::reelmark_shortcuts {

namespace {

constexpr std::string_view kApostrophe = "'";
constexpr std::string_view kBackslash = "\\";
constexpr std::string_view kAcute = "\u0301 ";      // combining acute accent and a space
constexpr std::string_view kDiaeresis = "\u0308 ";  // combining diaeresis and a space
constexpr std::string_view kWin = "\u229E/\u2318";  // ⊞/⌘

// Replaces the whole entry for `code`, so a later Put for the same key wins; Belgian() relies on
// this. Without a `shorthand` the entry's short text is empty, and the full name is not copied
// into it.
void Put(KeyTable& t, int64_t code, std::string_view full, std::string_view shorthand = {}) {
  t[code] = keyInfo{std::string(full), std::string(shorthand), code};
}

// Fills the codes 0 to 231 of the USB HID keyboard page without a gap. The runs below give each
// label the code of its first key plus its position, so adding or removing a label inside a run
// shifts all those after it, and each loop bound must equal the length of its list.
KeyTable MakeBase() {
  KeyTable t;
  Put(t, 0, "Reserved");
  Put(t, 1, "Error Roll Over");
  Put(t, 2, "POST Fail");
  Put(t, 3, "Undefined");
  // A is 4 and Z is 4 + 25 = 29. The letters name key positions on a US keyboard, which is why
  // layouts can move them.
  for (int i = 0; i < 26; ++i) Put(t, 4 + i, std::string(1, static_cast<char>('A' + i)));
  // The digits 1 to 9 take 30 to 38 and zero follows at 39, after nine and not before one, so it
  // can't be part of the loop.
  for (int i = 0; i < 9; ++i) Put(t, 30 + i, std::string(1, static_cast<char>('1' + i)));
  Put(t, 39, "0");
  const std::string_view row40[] = {"Enter", "Esc", "Backspace", "Tab", "Space", "-", "=", "[", "]", kBackslash};
  for (int i = 0; i < 10; ++i) Put(t, 40 + i, row40[i]);
  Put(t, 50, "# (International)", "Internat #");
  const std::string_view row51[] = {";", kApostrophe, "`", ",", ".", "/", "Caps Lock"};
  for (int i = 0; i < 7; ++i) Put(t, 51 + i, row51[i]);
  // F1 to F12 are 58 to 69. F13 to F24 follow only at 104 to 115, since other keys take the codes
  // between.
  for (int i = 0; i < 12; ++i) Put(t, 58 + i, "F" + std::to_string(1 + i));
  const std::string_view row70[] = {"Prnt Scrn", "Scroll Lock", "Pause/Break", "Insert", "Home", "Page Up", "Delete",
                                    "End", "Page Down", "Right", "Left", "Down", "Up", "Num Lock"};
  for (int i = 0; i < 14; ++i) Put(t, 70 + i, row70[i]);
  const std::string_view keypad84[] = {"/", "*", "-", "+", "Enter"};
  for (int i = 0; i < 5; ++i) {
    Put(t, 84 + i, "Keypad " + std::string(keypad84[i]), "KP " + std::string(keypad84[i]));
  }
  // As in the main row, the keypad's 1 to 9 come first (89 to 97) and its zero after them at 98.
  for (int i = 0; i < 9; ++i) {
    const std::string digit(1, static_cast<char>('1' + i));
    Put(t, 89 + i, "Keypad " + digit, "KP " + digit);
  }
  Put(t, 98, "Keypad 0", "KP 0");
  Put(t, 99, "Keypad .", "KP .");
  Put(t, 100, "\\ (International)", "Internat \\");
  Put(t, 101, "Context Menu (Windows)", "Menu");
  Put(t, 102, "Keyboard Power", "Power");
  Put(t, 103, "Keypad =", "KP =");
  for (int i = 0; i < 12; ++i) Put(t, 104 + i, "F" + std::to_string(13 + i));
  const std::string_view row116[] = {"Execute", "Help", "Menu", "Select", "Stop", "Again",
                                     "Undo",    "Cut",  "Copy", "Paste",  "Find", "Mute"};
  for (int i = 0; i < 12; ++i) Put(t, 116 + i, row116[i]);
  Put(t, 128, "Volume Up", "Vol Up");
  Put(t, 129, "Volume Down", "Vol Down");
  Put(t, 130, "Locking Caps Lock");
  Put(t, 131, "Locking Num Lock");
  Put(t, 132, "Locking Scroll Lock");
  Put(t, 133, "Keypad ,", "KP ,");
  Put(t, 134, "Keypad Equals", "KP =");
  Put(t, 135, "Ro", "Ro");
  Put(t, 136, "Katakana/Hiragana Toggle", "Katakana/Hiragana");
  Put(t, 137, "\u00A5");
  Put(t, 138, "Henkan", "Henkan");
  Put(t, 139, "Muhenkan", "Muhenkan");
  // 140 to 143 are International 6 to 9; the five codes before them, 135 to 139, have names of
  // their own. The language keys repeat the pattern, with 144 to 148 named and 149 to 152 numbered
  // 6 to 9.
  for (int i = 0; i < 4; ++i) {
    Put(t, 140 + i, "International " + std::to_string(6 + i), "Int'l " + std::to_string(6 + i));
  }
  Put(t, 144, "Hangul/English Toggle", "Hangul/English");
  Put(t, 145, "Hanja Conversion", "Hanja");
  Put(t, 146, "Katakana", "Katakana");
  Put(t, 147, "Hiragana", "Hiragana");
  Put(t, 148, "Hankaku/Zenkaku Toggle", "Hankaku/Zenkaku");
  for (int i = 0; i < 4; ++i) Put(t, 149 + i, "Language " + std::to_string(6 + i), "Lang " + std::to_string(6 + i));
  Put(t, 153, "Alternate Erase", "Alt Erase");
  Put(t, 154, "SysReq/Attention", "SysReq");
  const std::string_view row155[] = {"Cancel", "Clear", "Prior", "Return", "Separator",
                                     "Out",    "Oper",  "Clear/Again", "CrSel/Props", "ExSel"};
  for (int i = 0; i < 10; ++i) Put(t, 155 + i, row155[i]);
  // Gives the unassigned range entries too, so each code up to the modifiers is present in the
  // table.
  for (int code = 165; code <= 223; ++code) Put(t, code, "Reserved");
  const std::string_view sides[] = {"Left", "Right"};
  const std::string_view initials[] = {"L", "R"};
  const std::string keys[] = {"Ctrl", "Shift", "Alt", std::string(kWin)};
  for (int side = 0; side < 2; ++side) {
    for (int k = 0; k < 4; ++k) {
      // Four left-hand keys are followed by the same four on the right: right Alt is 224 + 4 * 1 +
      // 2 = 230, with the full text "Right Alt" and the short text "R Alt".
      Put(t, 224 + 4 * side + k, std::string(sides[side]) + " " + keys[k], std::string(initials[side]) + " " + keys[k]);
    }
  }
  return t;
}

// Uses the modifier codes of the base table but drops the side, so 224 and 228 both read "Ctrl",
// in the full and the short text alike. The key order and the code formula must stay the same as
// in MakeBase.
KeyTable MakeModifiers() {
  KeyTable t;
  const std::string keys[] = {"Ctrl", "Shift", "Alt", std::string(kWin)};
  for (int side = 0; side < 2; ++side) {
    for (int k = 0; k < 4; ++k) Put(t, 224 + 4 * side + k, keys[k], keys[k]);
  }
  return t;
}

// The layouts that differ on one key set; column order below.
enum Column { kGerman, kSwiss, kItalian, kSpanish, kDanish, kNorwegian, kSwedish, kEuropeanPortuguese, kColumns };

// One key with its label in each layout. The labels are matched by position to Column, so a new
// layout needs its label at the same place in every row; one missing at the end would compile and
// give an empty label.
struct Row {
  int64_t code;
  std::string_view labels[kColumns];
};

constexpr Row kSharedRows[] = {
    {45, {"\u00DF", kApostrophe, kApostrophe, kApostrophe, "+", "+", "+", kApostrophe}},
    {46, {"`", "^", "\u00EC", "\u00A1", kAcute, kBackslash, kAcute, "\u00AB"}},
    {47, {"\u00FC", "\u00FC", "\u00E8", "`", "\u00E5", "\u00E5", "\u00E5", "+"}},
    {48, {"+", "UMLAUT", "+", "+", kDiaeresis, kDiaeresis, kDiaeresis, kAcute}},
    {49, {"#", "$", "\u00F9", "\u00E7", kApostrophe, kApostrophe, kApostrophe, "~"}},
    {50, {"#", "$", "\u00F9", "\u00E7", kApostrophe, kApostrophe, kApostrophe, "~"}},
    {51, {"\u00F6", "\u00F6", "\u00F2", "\u00F1", "\u00E6", "\u00F8", "\u00F6", "\u00E7"}},
    {52, {"\u00E4", "\u00E4", "\u00E0", "\u00E7", "\u00F8", "\u00E6", "\u00E4", "\u00BA"}},
    {53, {"^", "\u00A7", kBackslash, "\u00BA", "\u00BD", "|", "\u00A7", kBackslash}},
    {56, {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {100, {"<", "<", "<", "<", "<", "<", "<", "<"}},
};
// Whether the layout's keypad decimal key reads as a comma.
constexpr bool kKeypadComma[kColumns] = {true, true, false, false, true, false, false, false};

// Writes the same text for code 99 as the base table, so a layout using it states its decimal key
// without changing the label.
void PutKeypadPoint(KeyTable& t) { Put(t, 99, "Keypad .", "KP ."); }
void PutKeypadComma(KeyTable& t) { Put(t, 99, "Keypad ,", "KP ,"); }

// Builds one layout from its column. The result holds only the keys listed here, 12 for the other
// layouts and 14 for German and Swiss, so it has to be used together with the base table.
KeyTable SharedLayout(Column column) {
  KeyTable t;
  if (column == kGerman || column == kSwiss) {
    // The base table has Y at 28 and Z at 29; these two layouts swap them.
    Put(t, 28, "Z");
    Put(t, 29, "Y");
  }
  // No short text is passed, so codes 50 and 100 have an empty one here, unlike their base entries
  // "Internat #" and "Internat \\".
  for (const Row& row : kSharedRows) Put(t, row.code, row.labels[column]);
  if (kKeypadComma[column]) {
    PutKeypadComma(t);
  } else {
    PutKeypadPoint(t);
  }
  return t;
}

// Lists the keys that differ from the US names: Q and A change places (4 and 20), as do W and Z
// (26 and 29), and M moves from 16 to 51. The digit row shows what the keys give without Shift, so
// 30 reads "&" and not "1". Code 46 is not listed and so keeps its US label.
KeyTable French() {
  KeyTable t;
  const std::pair<int64_t, std::string_view> keys[] = {
      {4, "Q"},          {16, ","},  {20, "A"},       {26, "Z"},       {29, "W"},  {30, "&"},  {31, "\u00E9"},
      {32, "\""},        {33, kApostrophe}, {34, "("}, {35, "-"},      {36, "\u00E8"}, {37, "_"}, {38, "\u00E7"},
      {39, "\u00E0"},    {45, ")"},  {47, "^"},       {48, "$"},       {49, "*"},  {50, "*"},  {51, "M"},
      {52, "\u00F9"},    {53, "\u00B2"}, {54, ";"},   {55, ":"},       {56, "!"},  {100, "<"}};
  for (const auto& [code, label] : keys) Put(t, code, label);
  PutKeypadPoint(t);
  return t;
}

// Starts from the French keys and overwrites those that differ, so a change to French() reaches
// this layout as well. Five of the six entries replace French ones; 46 is new, as "-" moves there
// from 35.
KeyTable Belgian() {
  KeyTable t = French();
  Put(t, 35, "\u00A7");
  Put(t, 37, "!");
  Put(t, 49, "\u00B5");
  Put(t, 50, "\u00B5");
  Put(t, 56, "=");
  Put(t, 46, "-");
  return t;
}

KeyTable UkEnglish() {
  KeyTable t;
  // The base table has the backslash at 49. Code 50 gets the same label, as in the other layouts
  // that change this key.
  Put(t, 49, "#");
  Put(t, 50, "#");
  PutKeypadPoint(t);
  return t;
}

// Put copies each label into the table, so the table does not depend on the list afterwards. If a
// code is listed twice, the later label stands.
KeyTable FromList(std::initializer_list<std::pair<int64_t, std::string_view>> keys) {
  KeyTable t;
  for (const auto& [code, label] : keys) Put(t, code, label);
  return t;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// language makes the first initialisation of a local static safe when several tasks call at once;
// afterwards the table is only read. The two functions below work the same way.
const KeyTable& BaseKeyTable() {
  static const KeyTable table = MakeBase();
  return table;
}

const KeyTable& ModifierKeyTable() {
  static const KeyTable table = MakeModifiers();
  return table;
}

// A list of pairs and not a map, so a layout is found by walking the names. Each table holds only
// differences from the base table; an empty one, such as that for "korean", lists the layout by
// name and changes no label.
const std::vector<std::pair<std::string, KeyTable>>& LayoutKeyTables() {
  static const std::vector<std::pair<std::string, KeyTable>> tables = {
      {"german", SharedLayout(kGerman)},
      {"french", French()},
      {"uk_english", UkEnglish()},
      {"swiss", SharedLayout(kSwiss)},
      {"italian", SharedLayout(kItalian)},
      {"belgian", Belgian()},
      {"spanish", SharedLayout(kSpanish)},
      {"danish", SharedLayout(kDanish)},
      {"norwegian", SharedLayout(kNorwegian)},
      {"swedish", SharedLayout(kSwedish)},
      {"european_portuguese", SharedLayout(kEuropeanPortuguese)},
      {"brazilian_portuguese",
       FromList({{47, kAcute}, {48, "["}, {49, "]"}, {50, "]"}, {51, "\u00E7"}, {52, "~"}, {53, kApostrophe}, {56, ";"}})},
      {"korean", {}},
      {"japanese", {}},
      {"turkish", FromList({{45, "*"},
                            {46, "-"},
                            {47, "\u011F"},
                            {48, "\u00FC"},
                            {49, ","},
                            {50, ","},
                            {51, "\u015F"},
                            {52, "i"},
                            {53, "\""},
                            {54, "\u00F6"},
                            {55, "\u00E7"},
                            {56, "."},
                            {100, "<"}})},
      {"traditional_chinese", {}},
      {"simplified_chinese", {}},
      {"russian", FromList({{47, "\u0445"},
                            {48, "\u044A"},
                            {51, "\u0436"},
                            {52, "\u044D"},
                            {53, "\u0451"},
                            {54, "\u0431"},
                            {55, "\u044E"},
                            {56, "."}})},
  };
  return tables;
}

}  // namespace core::models::reelmark::reelmark_shortcuts
