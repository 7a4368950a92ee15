/* Drives libidlink as a foreign program would: loaded with dlopen, against the virtual reader,
 * in a temporary working directory. The virtual reader is set up with the vreader tool and
 * watched through its call log.
 *
 *   test_idlink LIBIDLINK VREADER_TOOL DEMO_DECK_DIR
 *
 * VREADER_DIR names this test's own reader state (a temporary one is made when it is unset). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Checks four entry points of a loaded library by their return codes, by the files they leave in
   the current directory and by the calls they cause in the reader's log. main prepares the paths,
   the reader state and the reference cards, binds the function pointers, then runs the tests. The
   order of the tests is part of them: the library's port, the card in the reader and sometimes the
   working directory carry over from one to the next. A failed check is counted and the run goes
   on, whereas a failed setup step ends it with status 2. */
typedef int32_t (*PortFn)(int32_t);
typedef int32_t (*VoidFn)(void);

static PortFn InitComm;
static VoidFn CloseComm;
static VoidFn Authenticate;
static PortFn Read_Content;

static const char* toolPath;
static const char* deckDir;
/* Larger than baseDir because main may build it as baseDir plus "/state": at most 4095 + 6
   characters and the terminator. */
static char stateDir[4200];
static char baseDir[4096]; /* holds the working directories and the test's own card files */

static int passed, failed;

/* Message arguments are evaluated before the call, so they are computed even when the check
   passes. */
static void check(int ok, const char* file, int line, const char* fmt, ...)
{
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    fprintf(stderr, "FAIL %s:%d: ", file, line);
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fputc('\n', stderr);
}

#define CHECK(cond, ...) check((cond), __FILE__, __LINE__, __VA_ARGS__)
/* The locals make each argument evaluated once. That matters because actual is usually a library
   call, and a second one would use up another forced answer or find the card already read. */
#define CHECK_RESULT(actual, expected, what)                                                                 \
    do {                                                                                                     \
        int32_t a_ = (actual), e_ = (expected);                                                              \
        check(a_ == e_, __FILE__, __LINE__, "%s: got %d, expected %d", (what), (int)a_, (int)e_);            \
    } while (0)

/* --- helpers ------------------------------------------------------------------------------ */

/* Runs the vreader tool with the given arguments (NULL-terminated); its exit status. */
static int vreader(const char* first, ...)
{
    /* Room for the tool's path, up to 14 arguments and the closing NULL; the loop stops at n = 15
       to keep that last slot free. */
    const char* argv[16];
    int n = 0;
    argv[n++] = toolPath;
    va_list args;
    va_start(args, first);
    for (const char* a = first; a && n < 15; a = va_arg(args, const char*))
        argv[n++] = a;
    va_end(args);
    argv[n] = NULL;

    pid_t pid = fork();
    if (pid == 0) {
        /* Only the tool's standard output is silenced; its error messages still reach the test's
           output. */
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execv(toolPath, (char* const*)argv);
        /* Reached only if execv failed. _exit keeps the child from flushing the parent's buffered
           output a second time, and 127 makes the caller see a failure. */
        _exit(127);
    }
    int status = 0;
    /* -1 covers a failed fork, a failed wait and a tool ended by a signal. It cannot be mistaken
       for an exit status, which lies between 0 and 255. */
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

/* The cast gives the terminator the width of a pointer; a bare NULL may be passed as an int, which
   va_arg would misread. */
#define TOOL(...) CHECK(vreader(__VA_ARGS__, (const char*)NULL) == 0, "vreader %s failed", #__VA_ARGS__)

/* Returns the bytes read, or -1 if the file cannot be opened. A file longer than cap is cut
   without notice, so a result equal to cap means "at least that long". */
static long readFile(const char* path, unsigned char* buf, size_t cap)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return -1;
    size_t n = fread(buf, 1, cap, f);
    fclose(f);
    return (long)n;
}

static int writeFile(const char* path, const void* data, size_t len)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return 0;
    int ok = fwrite(data, 1, len, f) == len;
    /* fclose comes first in the condition so that the file is closed even after a short write, and
       so that an error while flushing counts as failure. */
    return fclose(f) == 0 && ok;
}

static int fileIs(const char* path, const unsigned char* expected, size_t len)
{
    /* Larger than the blocks compared here, so a file with surplus bytes yields another n and
       fails: 257 bytes do not pass for a 256-byte text block. */
    unsigned char buf[4096];
    long n = readFile(path, buf, sizeof buf);
    return n == (long)len && memcmp(buf, expected, len) == 0;
}

/* Number of entries in the current directory. */
static int entryCount(void)
{
    DIR* d = opendir(".");
    if (!d)
        return -1;
    int n = 0;
    for (struct dirent* e; (e = readdir(d));)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
            ++n;
    closedir(d);
    return n;
}

static void removeTree(const char* path)
{
    struct stat st;
    /* lstat looks at a link itself, so a link is unlinked and whatever it points to stays
       untouched. */
    if (lstat(path, &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        /* Entries cannot be removed from a directory without write permission, such as one left at
           0555 by unwritableDirectory. */
        chmod(path, 0700);
        DIR* d = opendir(path);
        if (d) {
            for (struct dirent* e; (e = readdir(d));) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                    continue;
                char child[8192];
                snprintf(child, sizeof child, "%s/%s", path, e->d_name);
                removeTree(child);
            }
            closedir(d);
        }
        rmdir(path);
    } else {
        unlink(path);
    }
}

/* A fresh, empty working directory under the base directory; the process moves into it. */
static void enterWorkDir(const char* name)
{
    char path[8192];
    snprintf(path, sizeof path, "%s/%s", baseDir, name);
    removeTree(path);
    /* The library writes to the current directory, so going on after a failure here would let the
       checks judge another test's files. */
    if (mkdir(path, 0755) != 0 || chdir(path) != 0) {
        fprintf(stderr, "cannot make the working directory %s: %s\n", path, strerror(errno));
        exit(2);
    }
}

/* The call log: what the reader library was asked since a mark. */
static char logText[1 << 20];

/* The result points into logText, which the next call fills again. A log that cannot be opened
   counts as empty, and a mark beyond the end gives an empty string. */
static const char* logSince(long mark)
{
    char path[8192];
    snprintf(path, sizeof path, "%s/log", stateDir);
    long n = readFile(path, (unsigned char*)logText, sizeof logText - 1);
    if (n < 0)
        n = 0;
    logText[n] = '\0';
    return mark <= n ? logText + mark : logText + n;
}

/* Take the mark before the library call under test; otherwise the lines of that call fall in front
   of it. */
static long logMark(void)
{
    return (long)strlen(logSince(0));
}

static int logHas(long mark, const char* line)
{
    const char* text = logSince(mark);
    size_t len = strlen(line);
    /* Only whole lines count. Looking for "SDT_ClosePort 1001 1" must not succeed on
       "SDT_ClosePort 1001 144": there the character after the match is '4', not a line end, and
       the search moves on. */
    for (const char* p = text; (p = strstr(p, line)); p += len)
        if ((p == text || p[-1] == '\n') && (p[len] == '\n' || p[len] == '\0'))
            return 1;
    return 0;
}

#define CHECK_LOG(mark, line)                                                                                \
    CHECK(logHas((mark), (line)), "the reader log lacks \"%s\"; it holds:\n%s", (line), logSince(mark))

static char cardA[4096], cardB[4096], cardNewAddress[4096];
/* A card file begins with 256 bytes of text followed by 1024 bytes of photo, 1280 in all; hence
   the offsets dataA + 256 in the checks. */
static unsigned char dataA[1280], dataB[1280];

static void deckCard(char* out, const char* name)
{
    snprintf(out, 4096, "%s/%s", deckDir, name);
}

/* Places a card and lets idlink find and select it. */
static void presentCard(const char* card)
{
    /* A card that has been read is not found by another Authenticate until it is placed again, so
       each test that needs a fresh selection goes through here. */
    TOOL("place", card);
    CHECK_RESULT(Authenticate(), 1, "Authenticate with a card placed");
}

/* --- the tests ---------------------------------------------------------------------------- */

static void callsBeforeInitComm(void)
{
    /* Has to run before any InitComm: the library still addresses port 0, while the reader is
       plugged in at 1001. A log line holds the function, the port and the answer, so
       "SDT_ClosePort 0 1" is a call on port 0 answered with 1, which the library turns into -10. */
    enterWorkDir("before-init");
    TOOL("plug", "1001");
    TOOL("place", cardA);
    long mark = logMark();
    CHECK_RESULT(Authenticate(), -10, "Authenticate before InitComm (reader answers 1 on port 0)");
    CHECK_LOG(mark, "SDT_StartFindIDCard 0 1");
    CHECK_RESULT(Read_Content(1), -10, "Read_Content(1) before InitComm");
    CHECK_LOG(mark, "SDT_ReadBaseMsg 0 1");
    CHECK_RESULT(Read_Content(4), -10, "Read_Content(4) before InitComm");
    CHECK_LOG(mark, "SDT_ReadMngInfo 0 1");
    CHECK_RESULT(CloseComm(), -10, "CloseComm before InitComm");
    CHECK_LOG(mark, "SDT_ClosePort 0 1");
    CHECK(entryCount() == 0, "a failed read wrote files");
}

static void initComm(void)
{
    /* The test before left the reader plugged in. The successful InitComm at the end opens the
       port that the following tests use. */
    TOOL("unplug");
    long mark = logMark();
    CHECK_RESULT(InitComm(1001), -10, "InitComm with the reader unplugged");
    CHECK_LOG(mark, "SDT_OpenPort 1001 1");
    TOOL("plug", "1001");
    CHECK_RESULT(InitComm(1001), 1, "InitComm on the reader's port");
}

static void unknownKinds(void)
{
    enterWorkDir("kinds");
    long mark = logMark();
    /* The valid kinds are 1 to 4; the values tried are the neighbours on both sides and a negative
       one. */
    CHECK_RESULT(Read_Content(0), 0, "Read_Content(0)");
    CHECK_RESULT(Read_Content(5), 0, "Read_Content(5)");
    CHECK_RESULT(Read_Content(-1), 0, "Read_Content(-1)");
    CHECK(*logSince(mark) == '\0', "unknown kinds called the reader library:\n%s", logSince(mark));
    CHECK(entryCount() == 0, "unknown kinds wrote files");
}

static void noCard(void)
{
    /* Takes away the card placed by callsBeforeInitComm. An empty reader gives 0, distinct from
       the -10 of a port that does not answer. */
    TOOL("remove");
    CHECK_RESULT(Authenticate(), 0, "Authenticate without a card");
}

static void textAndPhoto(void)
{
    enterWorkDir("read");
    presentCard(cardA);
    long mark = logMark();
    CHECK_RESULT(Read_Content(1), 1, "Read_Content(1)");
    CHECK(fileIs("wz.txt", dataA, 256), "wz.txt is not card A's text block");
    CHECK(fileIs("zp.wlt", dataA + 256, 1024), "zp.wlt is not card A's photo block");
    unsigned char bmp[64 * 1024];
    long n = readFile("zp.bmp", bmp, sizeof bmp);
    /* A row of 102 pixels takes 306 bytes, padded to 308 because bitmap rows are multiples of 4.
       With 126 rows and 54 bytes of headers the file has 38862 bytes; byte 28 holds the bits per
       pixel. */
    CHECK(n == 54 + 308 * 126 && bmp[0] == 'B' && bmp[1] == 'M' && bmp[28] == 24,
          "zp.bmp is not a 102 x 126 24-bit bitmap (%ld bytes)", n);
    CHECK_LOG(mark, "GetBmp 2 1"); /* USB port: interface 2 */

    CHECK_RESULT(Authenticate(), 0, "Authenticate again: the card that was read is not found again");
}

static void textAfterTextAndPhoto(void)
{
    /* working directory of textAndPhoto: holds card A's files */
    presentCard(cardB);
    /* A different card is used on purpose: with card A again, an old wz.txt could not be told from
       a new one, nor an untouched zp.wlt from a rewritten one. */
    long mark = logMark();
    CHECK_RESULT(Read_Content(2), 1, "Read_Content(2)");
    CHECK(fileIs("wz.txt", dataB, 256), "wz.txt does not hold card B's text after Read_Content(2)");
    CHECK(fileIs("zp.wlt", dataA + 256, 1024), "zp.wlt changed by Read_Content(2): must keep card A's photo");
    CHECK(strstr(logSince(mark), "GetBmp") == NULL, "Read_Content(2) called the photo decoder");
}

static void managementInformation(void)
{
    /* Still in the directory of textAndPhoto with card B selected. The state is recorded first
       because this kind is expected to leave no trace on disk, only a call in the log. */
    int before = entryCount();
    unsigned char wz[256];
    readFile("wz.txt", wz, sizeof wz);
    long mark = logMark();
    CHECK_RESULT(Read_Content(4), 1, "Read_Content(4)");
    CHECK_LOG(mark, "SDT_ReadMngInfo 1001 144");
    CHECK(entryCount() == before, "Read_Content(4) wrote a file");
    CHECK(fileIs("wz.txt", wz, 256), "Read_Content(4) changed wz.txt");
}

static void newAddress(void)
{
    static const char sentinel[] = "left alone";
    CHECK(writeFile("NewAdd.txt", sentinel, sizeof sentinel - 1), "cannot write NewAdd.txt");
    /* Card B is still selected. The reader's 145 comes back unchanged, and the sentinel shows that
       the file was not even truncated. */
    CHECK_RESULT(Read_Content(3), 145, "Read_Content(3) on a card without new address");
    CHECK(fileIs("NewAdd.txt", (const unsigned char*)sentinel, sizeof sentinel - 1),
          "NewAdd.txt was touched although the card has no new address");

    presentCard(cardNewAddress);
    CHECK_RESULT(Read_Content(3), 1, "Read_Content(3) on a card with a new address");
    char sidecar[4096];
    /* Drops the four characters of ".id2" from the card's path and appends the other suffix, so
       x.id2 leads to x.newaddr. */
    snprintf(sidecar, sizeof sidecar, "%.*s.newaddr", (int)(strlen(cardNewAddress) - 4), cardNewAddress);
    unsigned char block[2048];
    long n = readFile(sidecar, block, sizeof block);
    /* n > 0 comes first so that an absent or empty sidecar fails instead of being compared. */
    CHECK(n > 0 && fileIs("NewAdd.txt", block, (size_t)n), "NewAdd.txt is not the card's new-address block");
}

static void readerResultsPassedOn(void)
{
    enterWorkDir("results");
    TOOL("place", cardA);

    /* Forced answers are used up one per call, in the order given. Here 2 and 0x41 pass through, 1
       becomes -10 and 0x80 becomes 0, the same result as without a card. */
    TOOL("force", "SDT_StartFindIDCard", "2", "1", "0x80", "0x41");
    CHECK_RESULT(Authenticate(), 2, "Authenticate, search answering 2");
    CHECK_RESULT(Authenticate(), -10, "Authenticate, search answering 1");
    CHECK_RESULT(Authenticate(), 0, "Authenticate, search answering 0x80");
    CHECK_RESULT(Authenticate(), 0x41, "Authenticate, search answering 0x41");

    /* The search now succeeds and the selection after it answers. Once the three answers are spent
       the real card is selected again, which the fourth call confirms. */
    TOOL("force", "SDT_SelectIDCard", "129", "1", "0x41");
    CHECK_RESULT(Authenticate(), 129, "Authenticate, selection answering 129");
    CHECK_RESULT(Authenticate(), -10, "Authenticate, selection answering 1");
    CHECK_RESULT(Authenticate(), 0x41, "Authenticate, selection answering 0x41");
    CHECK_RESULT(Authenticate(), 1, "Authenticate after the forced results");

    /* Kinds 1 and 2 both read through SDT_ReadBaseMsg, so one queue serves both: the first two
       answers go to Read_Content(1), the last two to Read_Content(2). */
    TOOL("force", "SDT_ReadBaseMsg", "1", "0x41", "1", "0x42");
    CHECK_RESULT(Read_Content(1), -10, "Read_Content(1), reader answering 1");
    CHECK_RESULT(Read_Content(1), 0x41, "Read_Content(1), reader answering 0x41");
    CHECK_RESULT(Read_Content(2), -10, "Read_Content(2), reader answering 1");
    CHECK_RESULT(Read_Content(2), 0x42, "Read_Content(2), reader answering 0x42");
    CHECK(entryCount() == 0, "a failed read wrote files");

    TOOL("force", "SDT_ReadNewAppMsg", "1", "0x41");
    CHECK_RESULT(Read_Content(3), -10, "Read_Content(3), reader answering 1");
    CHECK_RESULT(Read_Content(3), 0x41, "Read_Content(3), reader answering 0x41");
    TOOL("force", "SDT_ReadMngInfo", "1", "0x41");
    CHECK_RESULT(Read_Content(4), -10, "Read_Content(4), reader answering 1");
    CHECK_RESULT(Read_Content(4), 0x41, "Read_Content(4), reader answering 0x41");
    CHECK(entryCount() == 0, "a failed read wrote files");

    TOOL("force", "SDT_OpenPort", "7");
    CHECK_RESULT(InitComm(1001), 7, "InitComm, reader answering 7");
    TOOL("force", "SDT_ClosePort", "0x22");
    CHECK_RESULT(CloseComm(), 0x22, "CloseComm, reader answering 0x22");
    /* The port was closed or left in doubt by the forced answers; the tests that follow need it
       open. */
    CHECK_RESULT(InitComm(1001), 1, "InitComm after the forced results");
}

static void decoderResults(void)
{
    enterWorkDir("decoder");
    presentCard(cardA);
    const int passedOn[] = {-1, -2, -3, -4, -5, -6};
    for (size_t i = 0; i < sizeof passedOn / sizeof *passedOn; ++i) {
        char value[16];
        snprintf(value, sizeof value, "%d", passedOn[i]);
        /* One forced answer per round; the card stays selected, so Read_Content(1) can be repeated
           without placing it again. */
        TOOL("force", "GetBmp", value);
        CHECK_RESULT(Read_Content(1), passedOn[i], "Read_Content(1) with the decoder's failure passed on");
    }
    CHECK(fileIs("wz.txt", dataA, 256) && fileIs("zp.wlt", dataA + 256, 1024),
          "the decoder's failure must leave wz.txt and zp.wlt in place");
    /* Anything but 1 and the range -1 to -6 becomes -11. The values include 0, both neighbours of
       the known answers (2 and -7) and -11 itself. */
    const char* others[] = {"0", "2", "-7", "100", "-11"};
    for (size_t i = 0; i < sizeof others / sizeof *others; ++i) {
        TOOL("force", "GetBmp", others[i]);
        char what[64];
        snprintf(what, sizeof what, "Read_Content(1) with the decoder answering %s", others[i]);
        CHECK_RESULT(Read_Content(1), -11, what);
    }

    /* the decoder's own verdicts on bad photo blocks */
    unsigned char bad[1280];
    char path[8192];
    /* Starts from a whole card and spoils only the photo half, so the text part cannot be the
       cause of the result. */
    memcpy(bad, dataA, sizeof bad);
    memset(bad + 256, 0x5A, 1024); /* no header at all */
    snprintf(path, sizeof path, "%s/bad-format.id2", baseDir);
    CHECK(writeFile(path, bad, sizeof bad), "cannot write %s", path);
    presentCard(path);
    CHECK_RESULT(Read_Content(1), -4, "Read_Content(1) on a photo block of another format");
    CHECK(fileIs("zp.wlt", bad + 256, 1024), "zp.wlt must hold the photo block as read");

    memcpy(bad, dataA, sizeof bad);
    /* Byte 40 of the photo block, byte 296 of the file. Flipping all its bits guarantees a changed
       value, and the start of the block stays intact, so the result is -1 rather than the -4
       above. */
    bad[256 + 40] ^= 0xFF; /* damaged picture data */
    snprintf(path, sizeof path, "%s/bad-data.id2", baseDir);
    CHECK(writeFile(path, bad, sizeof bad), "cannot write %s", path);
    presentCard(path);
    CHECK_RESULT(Read_Content(1), -1, "Read_Content(1) on a damaged photo");
}

/* 0 unless the name is a regular file (not a link) that only its owner may read or write. */
static int privateFile(const char* name)
{
    struct stat st;
    /* The mask 077 covers the bits of group and others: 0600 passes, 0644 leaves 044 and fails. */
    return lstat(name, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

/* The output files hold a person's data: they are the user's only, are never written through a
 * link planted under their names, and a photo that could not be decoded leaves no zp.bmp of the
 * person before beside the new text. */
static void privateOutputFiles(void)
{
    enterWorkDir("private");
    static const char kept[] = "not to be overwritten";
    /* Lies beside the working directory, not in it, so it does not count in entryCount. */
    char outside[8192];
    snprintf(outside, sizeof outside, "%s/outside.txt", baseDir);
    CHECK(writeFile(outside, kept, sizeof kept - 1), "cannot write %s", outside);
    const char* names[] = {"wz.txt", "zp.wlt", "zp.bmp", "NewAdd.txt"};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
        CHECK(symlink(outside, names[i]) == 0, "cannot link %s", names[i]);

    /* This card has a new address, so both reads succeed and all four linked names get written. */
    presentCard(cardNewAddress);
    CHECK_RESULT(Read_Content(1), 1, "Read_Content(1) with links in the way");
    CHECK_RESULT(Read_Content(3), 1, "Read_Content(3) with a link in the way");
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i)
        CHECK(privateFile(names[i]), "%s is not a regular file of the user's only", names[i]);
    CHECK(fileIs(outside, (const unsigned char*)kept, sizeof kept - 1), "a link's target was written");

    /* The reads above left a zp.bmp of the other card, which must be gone after the decoder fails
       on this one. */
    presentCard(cardA);
    TOOL("force", "GetBmp", "-1");
    CHECK_RESULT(Read_Content(1), -1, "Read_Content(1) with the decoder failing");
    CHECK(fileIs("wz.txt", dataA, 256), "wz.txt is not the new card's");
    CHECK(access("zp.bmp", F_OK) != 0, "zp.bmp of the card before is still there");
    /* The three are wz.txt, zp.wlt and the NewAdd.txt of the earlier read; a forgotten temporary
       file would make it four. */
    CHECK(entryCount() == 3, "work files left behind (%d entries)", entryCount());
}

static void serialInterface(void)
{
    enterWorkDir("serial");
    TOOL("plug", "3");
    CHECK_RESULT(InitComm(3), 1, "InitComm(3) on a serial reader");
    presentCard(cardB);
    long mark = logMark();
    CHECK_RESULT(Read_Content(1), 1, "Read_Content(1) on a serial port");
    CHECK_LOG(mark, "GetBmp 1 1"); /* serial port: interface 1 */
    /* Back to the USB port, since the later log checks expect 1001. */
    TOOL("plug", "1001");
    CHECK_RESULT(InitComm(1001), 1, "InitComm(1001) again");
}

static void unwritableDirectory(void)
{
    enterWorkDir("read-only");
    chmod(".", 0555);
    int blockedByNames = 0;
    /* Finds out by trying whether the permissions bind this user; root may create files in a 0555
       directory. */
    int probe = open("probe", O_WRONLY | O_CREAT, 0600);
    if (probe >= 0) {
        /* Permissions do not stop this user (root): block the file names instead. */
        close(probe);
        unlink("probe");
        chmod(".", 0755);
        /* A directory under an output name can be neither opened for writing nor replaced by a
           file. zp.bmp needs none, as the decoder is not reached. */
        mkdir("wz.txt", 0755);
        mkdir("zp.wlt", 0755);
        mkdir("NewAdd.txt", 0755);
        blockedByNames = 1;
        printf("note: the working directory stays writable for this user; output names are blocked by "
               "directories\n");
    }

    presentCard(cardNewAddress);
    long mark = logMark();
    CHECK_RESULT(Read_Content(1), -8, "Read_Content(1) in a read-only directory");
    CHECK_LOG(mark, "SDT_ReadBaseMsg 1001 144");
    CHECK(strstr(logSince(mark), "GetBmp") == NULL, "the decoder was called although nothing was written");
    /* A new mark is needed here: with the old one, the SDT_ReadBaseMsg line of the first read
       would satisfy the check for the second. */
    mark = logMark();
    CHECK_RESULT(Read_Content(2), -8, "Read_Content(2) in a read-only directory");
    CHECK_LOG(mark, "SDT_ReadBaseMsg 1001 144");
    mark = logMark();
    CHECK_RESULT(Read_Content(3), -8, "Read_Content(3) in a read-only directory");
    CHECK_LOG(mark, "SDT_ReadNewAppMsg 1001 144");
    /* Three entries are the blocking directories themselves; otherwise the directory must still be
       empty. */
    CHECK(entryCount() == (blockedByNames ? 3 : 0), "files appeared in the read-only directory");
    chmod(".", 0755);

    /* only the photo file cannot be opened: the text file is written all the same */
    enterWorkDir("photo-blocked");
    mkdir("zp.wlt", 0755);
    CHECK_RESULT(Read_Content(1), -8, "Read_Content(1) when zp.wlt cannot be opened");
    unsigned char text[1280];
    char card[4096];
    snprintf(card, sizeof card, "%s", cardNewAddress);
    CHECK(readFile(card, text, sizeof text) == 1280 && fileIs("wz.txt", text, 256),
          "wz.txt must be written when only zp.wlt cannot be opened");
}

static void closeComm(void)
{
    long mark = logMark();
    CHECK_RESULT(CloseComm(), 1, "CloseComm");
    CHECK_LOG(mark, "SDT_ClosePort 1001 144");
    /* the port is remembered after closing: the next call goes to it */
    mark = logMark();
    /* The closed port answers 1, hence -10. The log must name 1001 and not the initial 0. No test
       that needs an open port may follow. */
    CHECK_RESULT(Authenticate(), -10, "Authenticate after CloseComm");
    CHECK_LOG(mark, "SDT_StartFindIDCard 1001 1");
}

static void exportsOnly(void* handle)
{
    const char* hidden[] = {"currentPort", "cardBuffer", "commonResult", "writeFile", "readTextAndPhoto"};
    /* A lookup through the handle searches the library and what it depends on, not this program,
       so the test's own writeFile does not disturb it. */
    for (size_t i = 0; i < sizeof hidden / sizeof *hidden; ++i)
        CHECK(dlsym(handle, hidden[i]) == NULL, "libidlink exports its internal symbol %s", hidden[i]);
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s LIBIDLINK VREADER_TOOL DEMO_DECK_DIR\n", argv[0]);
        return 2;
    }
    /* the test moves between working directories: keep absolute paths */
    static char library[4096], tool[4096], deck[4096];
    if (!realpath(argv[1], library) || !realpath(argv[2], tool) || !realpath(argv[3], deck)) {
        fprintf(stderr, "cannot find %s, %s or %s\n", argv[1], argv[2], argv[3]);
        return 2;
    }
    toolPath = tool;
    deckDir = deck;

    snprintf(baseDir, sizeof baseDir, "%s/idlink-test-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    if (!mkdtemp(baseDir)) {
        perror("mkdtemp");
        return 2;
    }
    const char* env = getenv("VREADER_DIR");
    /* An empty VREADER_DIR is treated like an unset one. */
    if (env && *env) {
        snprintf(stateDir, sizeof stateDir, "%s", env);
    } else {
        snprintf(stateDir, sizeof stateDir, "%s/state", baseDir);
        /* Must precede the first vreader call and dlopen, so that the tool, which inherits the
           environment, and the code loaded into this process share one reader state. */
        setenv("VREADER_DIR", stateDir, 1);
    }
    if (vreader("reset", (const char*)NULL) != 0) {
        fprintf(stderr, "cannot reset the virtual reader in %s\n", stateDir);
        return 2;
    }

    deckCard(cardA, "02-wang-jianguo.id2");
    deckCard(cardB, "03-chen-jingyi.id2");
    deckCard(cardNewAddress, "09-wu-guoqing.id2");
    if (readFile(cardA, dataA, sizeof dataA) != 1280 || readFile(cardB, dataB, sizeof dataB) != 1280) {
        fprintf(stderr, "the demo deck in %s is missing cards\n", deckDir);
        return 2;
    }

    /* RTLD_NOW resolves the library's functions at once, so an unresolved one is reported here and
       not in the middle of a test. */
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "dlopen %s: %s\n", library, dlerror());
        return 2;
    }
    /* copied, not cast: ISO C has no conversion from object to function pointers */
    void* symbol = dlsym(handle, "InitComm");
    memcpy(&InitComm, &symbol, sizeof symbol);
    symbol = dlsym(handle, "CloseComm");
    memcpy(&CloseComm, &symbol, sizeof symbol);
    symbol = dlsym(handle, "Authenticate");
    memcpy(&Authenticate, &symbol, sizeof symbol);
    symbol = dlsym(handle, "Read_Content");
    memcpy(&Read_Content, &symbol, sizeof symbol);
    if (!InitComm || !CloseComm || !Authenticate || !Read_Content) {
        fprintf(stderr, "libidlink lacks one of InitComm, CloseComm, Authenticate, Read_Content\n");
        return 2;
    }

    callsBeforeInitComm();
    initComm();
    unknownKinds();
    noCard();
    textAndPhoto();
    textAfterTextAndPhoto();
    managementInformation();
    newAddress();
    readerResultsPassedOn();
    decoderResults();
    privateOutputFiles();
    serialInterface();
    unwritableDirectory();
    closeComm();
    exportsOnly(handle);

    dlclose(handle);
    /* The process still stands in a directory below baseDir; it leaves before the tree is removed. */
    if (chdir("/") != 0)
        perror("chdir");
    /* After a failure the files are kept, as they show what the library wrote. */
    if (failed == 0)
        removeTree(baseDir);
    else
        fprintf(stderr, "working directories kept in %s, reader state in %s\n", baseDir, stateDir);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
