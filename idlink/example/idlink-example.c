/* A program of someone else's using idlink: it opens the reader (on the port given, or the first
 * that answers), waits for a card, reads it into files in the working directory and prints
 * what it found.
 *
 *   idlink-example [PORT] [SECONDS]
 *
 * Build against an installed idlink:  cc idlink-example.c -lidlink
 */
#define _POSIX_C_SOURCE 200809L
#include <idlink.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#endif

static void pauseBriefly(void)
{
#ifdef _WIN32
    Sleep(200);
#else
    /* The nanosecond part must stay below 1,000,000,000; 200 * 1000 * 1000 is 200 ms. */
    struct timespec pause = {0, 200 * 1000 * 1000};
    nanosleep(&pause, NULL);
#endif
}

/* Reads a UCS-2 little-endian field of wz.txt and prints it as UTF-8, without the padding. */
static void printField(const char* label, const unsigned char* text, int offset, int characters)
{
    /* The offset counts bytes but the length counts two-byte characters: offset 158 with 15
       characters covers bytes 158 to 187. Trailing spaces and zero characters are dropped, so a
       blank field prints its label alone. */
    int end = characters;
    while (end > 0 && text[offset + 2 * (end - 1)] <= 0x20 && text[offset + 2 * (end - 1) + 1] == 0)
        --end;
    printf("  %-10s ", label);
    for (int i = 0; i < end; ++i) {
        /* The low byte comes first: bytes 2D 4E make 0x4E2D, which takes the three-byte branch
           below and is written as E4 B8 AD. */
        unsigned c = text[offset + 2 * i] | (unsigned)text[offset + 2 * i + 1] << 8;
        if (c < 0x80) {
            putchar((int)c);
        } else if (c < 0x800) {
            putchar((int)(0xC0 | c >> 6));
            putchar((int)(0x80 | (c & 0x3F)));
        } else {
            putchar((int)(0xE0 | c >> 12));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        }
    }
    putchar('\n');
}

/* Returns the port that opened, left open for the calls that follow, or 0 if none did. A port
   given by the user is the only one tried; otherwise 1001 to 1016 go before 1 to 16. */
static int openReader(int32_t wanted)
{
    if (wanted > 0)
        return InitComm(wanted) == 1 ? wanted : 0;
    for (int32_t port = 1001; port <= 1016; ++port)
        if (InitComm(port) == 1)
            return port;
    for (int32_t port = 1; port <= 16; ++port)
        if (InitComm(port) == 1)
            return port;
    return 0;
}

int main(int argc, char** argv)
{
    /* atoi gives 0 for text that is not a number, which makes openReader search. */
    int32_t wanted = argc > 1 ? (int32_t)atoi(argv[1]) : 0;
    int seconds = argc > 2 ? atoi(argv[2]) : 30;

    int32_t port = openReader(wanted);
    if (!port) {
        fprintf(stderr, "no reader answers%s\n", wanted ? " on that port" : "");
        return 1;
    }
    printf("reader on port %d; place a card (waiting %d s)\n", (int)port, seconds);

    int32_t r = 0;
    /* Polls while Authenticate returns 0; any other result, good or bad, ends the wait. With zero
       or negative seconds the loop never runs and r stays 0, reported as "no card". */
    for (time_t end = time(NULL) + seconds; time(NULL) < end;) {
        r = Authenticate();
        if (r != 0)
            break;
        pauseBriefly();
    }
    if (r != 1) {
        fprintf(stderr, r == 0 ? "no card\n" : "Authenticate: %d\n", (int)r);
        CloseComm();
        return 1;
    }

    r = Read_Content(1);
    printf("Read_Content(1): %d%s\n", (int)r, r == 1 ? " (wz.txt, zp.wlt, zp.bmp)" : "");
    /* Some results other than 1 still lead to an attempt at wz.txt. If it cannot be opened or
       holds fewer than 256 bytes, no fields are printed. */
    if (r == 1 || (r >= -6 && r <= -1) || r == -11) {
        unsigned char text[256] = {0};
        FILE* f = fopen("wz.txt", "rb");
        /* Byte 248 names the card: "I" and "Y" lay their fields out otherwise. */
        const int whole = f && fread(text, 1, sizeof text, f) == sizeof text;
        /* The kind is a two-byte character too, so its high byte must be 0: bytes 49 00 give 'I'.
           Otherwise kind is 0 and a complete file is printed in the last layout below. */
        const char kind = whole && text[249] == 0 ? (char)text[248] : 0;
        if (kind == 'I') {
            printf("  %-10s foreigner's permanent residence card (2017)\n", "kind");
            printField("english", text, 0, 60);
            printField("name", text, 158, 15);
            printField("sex", text, 120, 1);
            printField("birth", text, 220, 8);
            printField("number", text, 122, 15);
            printField("country", text, 152, 3);
            printField("from", text, 188, 8);
            printField("to", text, 204, 8);
        } else if (kind == 'Y') {
            /* The English name is split here: 35 characters fill bytes 52 to 121, up to the
               number, and 11 more sit in bytes 220 to 241, just before the country. */
            printf("  %-10s foreigner's permanent residence card (2023)\n", "kind");
            printField("name", text, 0, 15);
            printField("english", text, 52, 35);
            printField("english+", text, 220, 11);
            printField("sex", text, 30, 1);
            printField("birth", text, 36, 8);
            printField("number", text, 122, 18);
            printField("country", text, 242, 3);
            printField("from", text, 188, 8);
            printField("to", text, 204, 8);
        } else if (whole) {
            if (kind == 'J')
                printf("  %-10s residence permit for Hong Kong, Macao and Taiwan residents\n", "kind");
            printField("name", text, 0, 15);
            printField("sex", text, 30, 1);
            /* A 'J' card prints no nation; its pass number and issue count, from bytes 220 to 241,
               are printed at the end instead. */
            if (kind != 'J')
                printField("nation", text, 32, 2);
            printField("birth", text, 36, 8);
            printField("address", text, 52, 35);
            printField("number", text, 122, 18);
            printField("authority", text, 158, 15);
            printField("from", text, 188, 8);
            printField("to", text, 204, 8);
            if (kind == 'J') {
                printField("pass", text, 220, 9);
                printField("issued", text, 238, 2);
            }
        }
        if (f)
            fclose(f);
    }
    /* Tried whatever the first read returned; neither result changes the exit code, which is 0
       once a card was authenticated. */
    r = Read_Content(3);
    printf("Read_Content(3): %d%s\n", (int)r,
           r == 1      ? " (NewAdd.txt)"
           : r == 0x91 ? " (no new address)"
                       : "");
    printf("CloseComm: %d\n", (int)CloseComm());
    return 0;
}
