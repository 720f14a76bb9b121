// Selection patterns: which entries a run restores or lists.
//
// A pattern holds ordinary characters, "?" (exactly one character) and "*" (any run of
// characters). Letters a to z match A to Z; every other byte, 0x80 and above included, matches
// only itself. A forward slash in a pattern stands for a backslash, the archive's separator, so
// "doc/*" is "doc\*". A pattern without a backslash is matched against the file's own name (the
// stored name's last component); one with a backslash against the whole relative part (after the
// stored name's forward slash), and its stars match backslashes too. The base part never takes
// part.
//
// Format notes:
// - A star at the very end of a pattern matches whatever is left, nothing included. Every other
//   star, when the rest of the pattern is tried, needs at least one name character left where
//   the rest begins; so a pattern ending in two stars needs one character where they stand: a**
//   selects ab but not a, while a* selects both.
#pragma once

// Whether the entry with this stored name is selected. An empty selection list selects every
// entry. Each pattern that the name matches is marked in the run state.
[[nodiscard]] bool is_selected(const char* stored_name);

// After the entries: one line on standard error naming every pattern that matched none of them.
// It changes nothing else; the run's status stays as it is.
void report_unmatched_patterns();

// 0 when name matches pattern, 1 when it does not. Time grows with the product of the lengths at
// worst, never exponentially, however many stars the pattern holds.
[[nodiscard]] int match_pattern(const char* pattern, const char* name);
