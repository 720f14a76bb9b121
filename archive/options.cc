/*
 * Looks up an option letter in the table, folding its case before comparing.
 */
#include "archive/options.h"

#include "platform/letter_case.h"

const OptionLetter* find_option_letter(char letter) {
  for (const OptionLetter& option : kOptionLetters) {
    if (option.letter == fold_letter(letter)) return &option;
  }
  return nullptr;
}
