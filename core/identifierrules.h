#pragma once

#include <QString>

// Unicode's rules for text that must read as what it is (UTS #39, Unicode
// Security Mechanisms), as the program applies them to the words of a link.
// Pure; the data is core/identifiertable.h, of the Unicode version of Qt's
// own character tables.

namespace identifierrules {

// Default_Ignorable_Code_Point: fonts draw these as nothing, whatever their
// category (U+200B, U+2060, U+FEFF, U+00AD, the Hangul fillers, variation
// selectors, bidirectional controls, ...).
bool isDefaultIgnorable(char32_t c);

// Whether every word of text, a word being a maximal run of letters, marks
// and digits (ASCII ones too) between ASCII punctuation, reads as itself:
// - each character has Identifier_Status=Allowed, its General Security
//   Profile (section 3.1), and is a letter, mark or digit; of the profile's
//   few punctuation marks only the katakana middle dot, between Japanese
//   letters;
// - written left to right: right-to-left letters and digits reorder the
//   segments of a path around them;
// - one script per word (section 5.1, the "Highly Restrictive" level of 5.2,
//   which also lets ASCII-style Latin stand with Japanese, Chinese or Korean)
//   and one decimal system (5.4);
// - a mark belongs to the letter before it, a modifier letter to a letter of
//   its script, and a letter that passes for "/" or "?" needs a neighbour of
//   its own script;
// - and the whole text is unchanged by NFKC but for the Thai and Lao vowel
//   AM, which a keyboard types and whose NFKC form is read in its place;
//   their look-alike, the two parts typed apart, is refused.
bool readsAsItself(const QString &text);

} // namespace identifierrules
