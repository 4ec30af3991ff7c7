/* gendata: text-like test data for the extraction benchmark.
 *
 *   gendata text SIZE SEED              SIZE bytes on standard output
 *   gendata files DIR COUNT MIN MAX SEED
 *                                       COUNT files DIR/fNNNNN of MIN to MAX
 *                                       bytes; prints one manifest line
 *                                       "1 2 0 fNNNNN" per file
 *
 * The text is lines of words drawn from a made-up vocabulary with a skewed
 * frequency, some numbers, and phrases repeated from the last few KiB, as in
 * program files and documentation; deflate packs it to about a third of its
 * size. The output depends only on the seed. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kVocabulary = 3000, kMaxWord = 12, kPhraseOdds = 9, kLineWidth = 72, kChunk = 1 << 16 };

static uint64_t state;
static char words[kVocabulary][kMaxWord + 1];
/* The last bytes of text written, a ring, for repeated phrases. */
static char recent[4096];
static size_t recent_at;

static uint64_t next_random(void)
{
    /* xorshift64* */
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

static unsigned below(unsigned n)
{
    return (unsigned)((next_random() >> 32) % n);
}

/* A word index with a skewed distribution: small indices are far more likely. */
static unsigned skewed_word(void)
{
    const uint64_t a = below(kVocabulary), b = below(kVocabulary), c = below(kVocabulary);
    return (unsigned)(a * b / kVocabulary * c / kVocabulary);
}

static void remember(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        recent[(recent_at + i) % sizeof recent] = text[i];
    recent_at = (recent_at + n) % sizeof recent;
}

/* Makes the vocabulary and a first stretch of recent text to repeat from. */
static void start(const char* seed)
{
    state = strtoull(seed, NULL, 10) * 2654435761ULL + 1;
    for (int i = 0; i < kVocabulary; ++i) {
        /* Frequent words are short, as in real text. */
        const unsigned length = 2 + below(i < 200 ? 4 : kMaxWord - 2);
        for (unsigned k = 0; k < length; ++k)
            words[i][k] = (char)('a' + below(26));
        words[i][length] = '\0';
    }
    for (size_t filled = 0; filled < sizeof recent;) {
        const char* word = words[skewed_word()];
        remember(word, strlen(word));
        remember(" ", 1);
        filled += strlen(word) + 1;
    }
}

/* The next token: a phrase repeated from the recent text, a number or a word. */
static size_t next_token(char* token, size_t column)
{
    size_t n;
    const unsigned kind = below(kPhraseOdds);
    if (kind == 0) {
        n = 12 + below(40);
        const size_t from = recent_at + 2 * sizeof recent - n - below(sizeof recent - 64);
        for (size_t i = 0; i < n; ++i)
            token[i] = recent[(from + i) % sizeof recent];
        return n;
    }
    if (kind == 1)
        n = (size_t)snprintf(token, 32, "%u", below(1000));
    else
        n = strlen(strcpy(token, words[skewed_word()]));
    token[n] = column + n + 1 > kLineWidth ? '\n' : ' ';
    return n + 1;
}

/* Fills buffer with length bytes of text. */
static void fill_text(char* buffer, size_t length)
{
    static size_t column;
    char token[64];
    for (size_t at = 0; at < length;) {
        size_t n = next_token(token, column);
        remember(token, n);
        const char* line_end = memrchr(token, '\n', n);
        column = line_end ? (size_t)(token + n - line_end - 1) : column + n;
        if (n > length - at)
            n = length - at;
        memcpy(buffer + at, token, n);
        at += n;
    }
}

static int write_text(FILE* out, unsigned long long size)
{
    static char buffer[kChunk];
    while (size > 0) {
        const size_t n = size < kChunk ? (size_t)size : kChunk;
        fill_text(buffer, n);
        if (fwrite(buffer, 1, n, out) != n)
            return -1;
        size -= n;
    }
    return 0;
}

static int write_files(const char* dir, unsigned count, unsigned min, unsigned max)
{
    char path[4096];
    for (unsigned i = 0; i < count; ++i) {
        const unsigned size = min + below(max - min + 1);
        snprintf(path, sizeof path, "%s/f%05u", dir, i);
        FILE* file = fopen(path, "wb");
        if (!file || write_text(file, size) != 0 || fclose(file) != 0) {
            fprintf(stderr, "gendata: cannot write %s: %s\n", path, strerror(errno));
            return -1;
        }
        printf("1 2 0 f%05u\n", i);
    }
    return fflush(stdout) == 0 ? 0 : -1;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "text") == 0) {
        start(argv[3]);
        return write_text(stdout, strtoull(argv[2], NULL, 10)) == 0 && fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 7 && strcmp(argv[1], "files") == 0) {
        const unsigned min = (unsigned)strtoul(argv[4], NULL, 10), max = (unsigned)strtoul(argv[5], NULL, 10);
        if (min > max)
            return 2;
        start(argv[6]);
        return write_files(argv[2], (unsigned)strtoul(argv[3], NULL, 10), min, max) == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: gendata text SIZE SEED | gendata files DIR COUNT MIN MAX SEED\n");
    return 2;
}
