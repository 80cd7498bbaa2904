/*
 * Turns a hotkey text into modifier flags and an X keysym name, or into an error that quotes the
 * text. The text is cut at plus signs; the pieces before the last must name modifiers, and the
 * last one is the key. The key is tried against a fixed series of forms, from key codes and
 * function keys through the name table and the refused names to a single Unicode character, and
 * the first form that fits ends the search.
 */
#include "platform/accelerator.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace bn {
namespace {

// Changes ASCII letters only, whatever the locale. The bytes of a multi-byte UTF-8 character all
// lie outside A to Z, so such a character passes through intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Key names (lower-cased), as key events name them and in a few common spellings, to X keysym
// names. Every name the web view gives a key event is here, but for modifiers, dead keys and keys
// it cannot identify.
const std::vector<std::pair<std::string_view, std::string_view>>& key_names() {
  // Built once, on the first call, and searched from the front. The left names must be lower case,
  // because the parser compares them with the lower-cased key; an entry with a capital would never
  // match.
  static const std::vector<std::pair<std::string_view, std::string_view>> names = {
      // White space, navigation and editing.
      {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
      {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"}, {"escape", "Escape"},
      {"esc", "Escape"}, {"home", "Home"}, {"end", "End"}, {"pageup", "Prior"}, {"pagedown", "Next"},
      {"insert", "Insert"}, {"up", "Up"}, {"arrowup", "Up"}, {"down", "Down"}, {"arrowdown", "Down"},
      {"left", "Left"}, {"arrowleft", "Left"}, {"right", "Right"}, {"arrowright", "Right"},
      {"clear", "Clear"}, {"copy", "XF86Copy"}, {"cut", "XF86Cut"}, {"paste", "XF86Paste"}, {"redo", "Redo"},
      {"undo", "Undo"},
      // Punctuation by name.
      {"plus", "plus"}, {"minus", "minus"}, {"equal", "equal"}, {"comma", "comma"}, {"period", "period"},
      {"slash", "slash"}, {"backslash", "backslash"}, {"semicolon", "semicolon"}, {"quote", "apostrophe"},
      {"backquote", "grave"}, {"bracketleft", "bracketleft"}, {"bracketright", "bracketright"},
      // Interface and device keys.
      {"cancel", "Cancel"}, {"contextmenu", "Menu"}, {"menu", "Menu"}, {"execute", "Execute"}, {"find", "Find"},
      {"help", "Help"}, {"pause", "Pause"}, {"select", "Select"}, {"zoomin", "XF86ZoomIn"},
      {"zoomout", "XF86ZoomOut"}, {"printscreen", "Print"}, {"capslock", "Caps_Lock"}, {"numlock", "Num_Lock"},
      {"scrolllock", "Scroll_Lock"}, {"brightnessdown", "XF86MonBrightnessDown"},
      {"brightnessup", "XF86MonBrightnessUp"}, {"eject", "XF86Eject"}, {"logoff", "XF86LogOff"},
      {"poweroff", "XF86PowerOff"}, {"hibernate", "XF86Hibernate"}, {"standby", "XF86Sleep"},
      {"wakeup", "XF86WakeUp"},
      // Media and application keys.
      {"audiovolumeup", "XF86AudioRaiseVolume"}, {"audiovolumedown", "XF86AudioLowerVolume"},
      {"audiovolumemute", "XF86AudioMute"}, {"mediaplaypause", "XF86AudioPlay"}, {"mediaplay", "XF86AudioPlay"},
      {"mediapause", "XF86AudioPause"}, {"mediastop", "XF86AudioStop"}, {"mediatracknext", "XF86AudioNext"},
      {"mediatrackprevious", "XF86AudioPrev"}, {"mediarecord", "XF86AudioRecord"},
      {"mediarewind", "XF86AudioRewind"}, {"mediafastforward", "XF86AudioForward"}, {"close", "XF86Close"},
      {"mailforward", "XF86MailForward"}, {"mailreply", "XF86Reply"}, {"mailsend", "XF86Send"},
      {"new", "XF86New"}, {"open", "XF86Open"}, {"save", "XF86Save"}, {"spellcheck", "XF86Spell"},
      // Input method keys.
      {"compose", "Multi_key"}, {"convert", "Henkan"}, {"nonconvert", "Muhenkan"}, {"modechange", "Mode_switch"},
      {"alphanumeric", "Eisu_toggle"}, {"hangulmode", "Hangul"}, {"hanjamode", "Hangul_Hanja"},
      {"junjamode", "Hangul_Jeonja"}, {"hankaku", "Hankaku"}, {"zenkaku", "Zenkaku"},
      {"zenkakuhankaku", "Zenkaku_Hankaku"}, {"zenkakuhanaku", "Zenkaku_Hankaku"}, {"hiragana", "Hiragana"},
      {"katakana", "Katakana"}, {"hiraganakatakana", "Hiragana_Katakana"}, {"kanamode", "Kana_Lock"},
      {"kanjimode", "Kanji"}, {"romaji", "Romaji"},
  };
  return names;
}

// X keysym names of the printable ASCII characters that are not letters or digits.
std::string_view ascii_symbol_name(char c) {
  // Letters, digits and everything else not listed give an empty view, which tells the caller that
  // the character serves as its own keysym name.
  switch (c) {
    case '!': return "exclam";
    case '"': return "quotedbl";
    case '#': return "numbersign";
    case '$': return "dollar";
    case '%': return "percent";
    case '&': return "ampersand";
    case '\'': return "apostrophe";
    case '(': return "parenleft";
    case ')': return "parenright";
    case '*': return "asterisk";
    case '+': return "plus";
    case ',': return "comma";
    case '-': return "minus";
    case '.': return "period";
    case '/': return "slash";
    case ':': return "colon";
    case ';': return "semicolon";
    case '<': return "less";
    case '=': return "equal";
    case '>': return "greater";
    case '?': return "question";
    case '@': return "at";
    case '[': return "bracketleft";
    case '\\': return "backslash";
    case ']': return "bracketright";
    case '^': return "asciicircum";
    case '_': return "underscore";
    case '`': return "grave";
    case '{': return "braceleft";
    case '|': return "bar";
    case '}': return "braceright";
    case '~': return "asciitilde";
    default: return {};
  }
}

// Names the web view gives keys that cannot be grabbed, with the reason shown to the user.
std::string_view unusable_key(std::string_view lower_name) {
  if (lower_name == "control" || lower_name == "ctrl" || lower_name == "alt" || lower_name == "shift" ||
      lower_name == "super" || lower_name == "meta" || lower_name == "hyper" || lower_name == "altgraph" ||
      lower_name == "os")
    return "a modifier cannot be the key";
  if (lower_name == "dead") return "a dead key cannot be told apart from other dead keys";
  if (lower_name == "unidentified" || lower_name == "process")
    return "this key has no name the hotkey can use";
  return {};
}

// The one Unicode scalar value that `key` holds, or a negative value.
UChar32 single_character(std::string_view key) {
  const auto* s = reinterpret_cast<const uint8_t*>(key.data());
  const auto len = static_cast<int32_t>(key.size());
  int32_t i = 0;
  UChar32 c;
  // Reads one code point and moves i past it; ill-formed bytes make c negative. It reads the first
  // byte without comparing i to len, so the key must not be empty, which the parser checks
  // beforehand.
  U8_NEXT(s, i, len, c);
  // Only a key used up by that one code point counts: "é" takes both of its 2 bytes and gives
  // U+00E9, while "ab" stops at 1 of 2 and gives -1.
  return i == len ? c : -1;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  // Split on "+"; a "+" right after a separator is the plus key itself ("Ctrl++").
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    // With "Ctrl++", the first plus ends "Ctrl" and empties cur; the second finds cur empty and is
    // added to it, so the parts are "Ctrl" and "+".
    if (c == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Added even when empty, so parts has at least one element and back() below is valid. "Ctrl+"
  // leaves an empty last part, which is reported as a missing key.
  parts.push_back(cur);

  Accelerator acc;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto m = lower(parts[i]);
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "commandorctrl" ||
        m == "cmdorcontrol")
      acc.ctrl = true;
    else if (m == "alt" || m == "option")
      acc.alt = true;
    else if (m == "shift")
      acc.shift = true;
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      acc.super = true;
    else
      return fail("unknown modifier \"" + parts[i] + "\" in \"" + std::string(text) + "\"");
  }

  const std::string& key = parts.back();
  const auto k = lower(key);
  if (key.empty()) return fail("no key in \"" + std::string(text) + "\"");
  if (key == " ") {
    acc.keysym = "space";
    return acc;
  }
  if (k.size() == 4 && k.starts_with("key") && k[3] >= 'a' && k[3] <= 'z') {
    acc.keysym = k.substr(3);
    acc.character = static_cast<char32_t>(k[3]);
    return acc;
  }
  if (k.size() == 6 && k.starts_with("digit") && k[5] >= '0' && k[5] <= '9') {
    acc.keysym = k.substr(5);
    acc.character = static_cast<char32_t>(k[5]);
    return acc;
  }
  // "F5" gives n = 5 and the keysym "F5". A lone "f" is too short for this branch and ends up as a
  // single character; "F25" is out of range and falls through to the later checks.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    bool digits = true;
    for (size_t i = 1; i < k.size(); ++i) {
      if (k[i] < '0' || k[i] > '9') digits = false;
      n = n * 10 + (k[i] - '0');
    }
    if (digits && n >= 1 && n <= 24) {
      acc.keysym = "F" + std::to_string(n);
      return acc;
    }
  }
  // Table keys leave character at 0, even those for punctuation: "plus" and "+" both give the
  // keysym "plus", but only the second also sets character.
  for (const auto& [name, sym] : key_names()) {
    if (k == name) {
      acc.keysym = std::string(sym);
      return acc;
    }
  }
  if (auto why = unusable_key(k); !why.empty())
    return fail("\"" + key + "\" in \"" + std::string(text) + "\": " + std::string(why));
  if (const UChar32 c = single_character(key); c >= 0) {
    // Refuses controls, white space, format characters, surrogates, unassigned and private-use
    // code points, and combining marks such as U+0301.
    if (u_iscntrl(c) || u_isspace(c) || U_GET_GC_MASK(c) & (U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CN_MASK | U_GC_CO_MASK | U_GC_M_MASK))
      return fail("unknown key \"" + key + "\" in \"" + std::string(text) + "\"");
    // The UI upper-cases the letter it shows; the key itself is the lower-case one.
    const UChar32 lower_c = u_tolower(c);
    acc.character = static_cast<char32_t>(lower_c);
    // "!" becomes "exclam"; "L", lower-cased to "l", has no symbol name and is used as it is.
    if (lower_c < 0x80) {
      const char a = static_cast<char>(lower_c);
      const auto name = ascii_symbol_name(a);
      acc.keysym = name.empty() ? std::string(1, a) : std::string(name);
    } else {
      char buf[16];
      // At least four hex digits, more when needed: U+00E9 gives "U00E9", U+1F600 gives "U1F600".
      // A code point has at most six digits, so the text fits buf.
      std::snprintf(buf, sizeof buf, "U%04X", static_cast<unsigned>(lower_c));
      acc.keysym = buf;
    }
    return acc;
  }
  // Reached by an unlisted name of several characters and by ill-formed UTF-8.
  return fail("unknown key \"" + key + "\" in \"" + std::string(text) + "\"");
}

}  // namespace bn
