// The Mandarin readings table, generated at build time from the Unihan database (kMandarin,
// kHanyuPinyin, kHanyuPinlu, kXHC1983, kTGHZ2013) by
// scripts/gen_pinyin_table.py: the distinct toneless syllables, the sorted code points that have
// readings, and for code point i the syllable indices READINGS[READING_STARTS[i] .. READING_STARTS[i+1]).
#pragma once

namespace vexlo::pinyin_table {

extern const char *const SYLLABLES[];
extern const int SYLLABLE_COUNT;
extern const char32_t CODE_POINTS[];
extern const int CODE_POINT_COUNT;
extern const unsigned int READING_STARTS[];
extern const unsigned short READINGS[];

} // namespace vexlo::pinyin_table
