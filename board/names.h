// Callers' names: the one form a name is stored in, and the key that says
// whether two names are one name. Every place a name comes in (sign-up,
// logins, `quor users`, drop files, mail) stores NormalName's form and
// looks names up by NameKey, so a name typed at a CP437 terminal, one typed
// in UTF-8 and one a sysop pasted with curly quotes are the same caller.
#pragma once

#include <string>
#include <string_view>

namespace quor::board {

// The stored form: UTF-8 in Unicode NFC; every blank (the space and the
// other Unicode space separators) one ASCII blank, no blank at either end.
// Text that is not UTF-8 is taken as CP437, as older files hold it. Control
// characters stay, for the callers that refuse them to see.
std::string NormalName(std::string_view text);

// A name typed at a CP437 terminal (its bytes, as the login and the message
// editor read them), in the stored form.
std::string NameFromCp437(std::string_view cp437);

// What two names share when they are one name: the name in compatibility
// form (NFKC: full-width letters, ligatures, the other Unicode blanks as
// their plain forms), case-folded (full Unicode folding: "ß" is "ss"), with
// look-alike punctuation as its ASCII form (apostrophes and accents used as
// them '; quotation marks "; hyphens, dashes and the minus sign -),
// invisible characters (zero-width, bidirectional marks, other
// default-ignorable code points) and control characters dropped, blanks
// collapsed and trimmed. Accented letters stay what they are: "Jörg" is not
// "Jorg". Only for comparing: never stored as a name, never shown.
std::string NameKey(std::string_view text);

// UTF-8 text in NFC (a letter and its accents one character where Unicode
// has one, as CP437 has them); any other text as it is.
std::string ComposedText(std::string_view text);

// Whether a and b name one caller.
inline bool IsSameName(std::string_view a, std::string_view b) { return NameKey(a) == NameKey(b); }

}  // namespace quor::board
