/*
 * Inflate speed of ISA-L and zlib on the same raw deflate stream, in one
 * process: text-like data (as gendata.c makes it) deflated by zlib at level 6,
 * then inflated ROUNDS times by each library in turn; prints the median MB/s
 * of uncompressed data for each. Built by inflate-bench.sh.
 */
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* ROUNDS is odd, so index ROUNDS / 2, here 4 of 0 to 8, is the true median after sorting. */
enum { SIZE = 64 << 20, ROUNDS = 9 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* Words of a small vocabulary with some numbers: compresses to about a third. */
static void make_text(unsigned char* data, size_t size)
{
    static const char* words[] = {"driver", "module", "kernel", "capi", "controller", "message", "buffer",
                                  "the", "a", "of", "to", "and", "install", "library", "link", "version"};
    /* The fixed seed makes the same text on each run, so results of different runs stay
       comparable. */
    unsigned seed = 12345;
    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        char piece[32];
        /* The choice uses the bits from 16 up because the low bits of this kind of generator
           repeat after short periods. The longest piece, "controller ", has 11 characters and fits
           easily. */
        int n = (seed >> 16) % 5 == 0 ? snprintf(piece, sizeof piece, "%u ", seed % 100000)
                                       : snprintf(piece, sizeof piece, "%s ", words[(seed >> 16) % 16]);
        for (int i = 0; i < n && at < size; ++i)
            data[at++] = (unsigned char)piece[i];
    }
}

static double inflate_zlib(const unsigned char* in, size_t in_size, unsigned char* out)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    double start = now();
    /* Negative window bits mean raw deflate without header or checksum and must match the
       deflateInit2 call in main. Set-up and clean-up count towards the measured time. */
    if (inflateInit2(&z, -15) != Z_OK)
        exit(2);
    z.next_in = (unsigned char*)in;
    z.avail_in = in_size;
    z.next_out = out;
    z.avail_out = SIZE;
    /* Output has room for the whole text, so one Z_FINISH call must reach the end of the stream. */
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != SIZE)
        exit(3);
    inflateEnd(&z);
    return now() - start;
}

static double inflate_isal(const unsigned char* in, size_t in_size, unsigned char* out)
{
    static struct inflate_state state;
    double start = now();
    isal_inflate_init(&state);
    state.next_in = (unsigned char*)in;
    state.avail_in = in_size;
    state.next_out = out;
    state.avail_out = SIZE;
    /* ISAL_DECOMP_OK alone also comes back when input or output runs out before the end, so the
       block state must show that the last block is finished. */
    if (isal_inflate(&state) != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH
        || state.total_out != SIZE)
        exit(4);
    return now() - start;
}

static int by_value(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    /* Subtracting and converting to int would make times such as 0.21 and 0.24 equal. */
    return x < y ? -1 : x > y;
}

int main(void)
{
    unsigned char* text = malloc(SIZE);
    unsigned char* out = malloc(SIZE);
    /* The worst-case size lets a single deflate call finish even if the text did not shrink. */
    uLong bound = compressBound(SIZE);
    unsigned char* packed = malloc(bound);
    make_text(text, SIZE);

    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 2;
    z.next_in = text;
    z.avail_in = SIZE;
    z.next_out = packed;
    z.avail_out = bound;
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return 2;
    size_t packed_size = z.total_out;
    deflateEnd(&z);

    double zlib_times[ROUNDS], isal_times[ROUNDS];
    for (int round = 0; round < ROUNDS; ++round) {
        /* Alternating the libraries spreads slow phases of the machine over both. The comparisons
           with the original lie outside the timed part. */
        zlib_times[round] = inflate_zlib(packed, packed_size, out);
        if (memcmp(out, text, SIZE) != 0)
            return 5;
        isal_times[round] = inflate_isal(packed, packed_size, out);
        if (memcmp(out, text, SIZE) != 0)
            return 5;
    }
    qsort(zlib_times, ROUNDS, sizeof(double), by_value);
    qsort(isal_times, ROUNDS, sizeof(double), by_value);
    printf("%d MiB deflated to %zu bytes; median of %d rounds, MB/s of inflated data\n", SIZE >> 20, packed_size,
           ROUNDS);
    /* MB here is 10^6 bytes: a median of 0.2 s gives 67108864 / 0.2 / 1e6, printed as 336. */
    printf("zlib %s  %.0f\n", zlibVersion(), SIZE / zlib_times[ROUNDS / 2] / 1e6);
    printf("isa-l      %.0f\n", SIZE / isal_times[ROUNDS / 2] / 1e6);
    return 0;
}
