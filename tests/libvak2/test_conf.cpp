/*
 * Tests the configuration tree of conf.h: reading its text format, setting and looking up paths,
 * and writing the tree back. Memory streams stand in for files through load_text and write_text,
 * so a test can load, write and load again and compare both trees and texts. The caller owns each
 * tree and releases it with CONF_free. The last test uses a real file in a temporary directory,
 * found through the VAK2 environment variable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "conf.h"
#include "stderr_capture.h"

namespace {

CONF_node *load_text(const std::string &text)
{
    // The stream reads straight from text, which outlives it here. The cast is needed because
    // fmemopen takes a pointer to non-const, though mode "r" does not write.
    FILE *f = fmemopen((void *)text.data(), text.size(), "r");
    CONF_node *root = CONF_alloc();
    CONF_load(root, f);
    fclose(f);
    return root;
}

std::string write_text(CONF_node *root)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    CONF_write(root, f);
    // The buffer and its length are certain to be up to date only after a flush or close, so the
    // copy has to follow this. The buffer then belongs to the caller and is freed below.
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

// Quotes mark a real string, so a null differs from both an empty value and the text "null", and a
// failed comparison shows stray spaces.
std::string str(const char *s)
{
    return s ? std::string("'") + s + "'" : "null";
}

} // namespace

TEST(Conf, LoadsTheFileFormat)
{
    // The path ends at the first comma and the value may hold more of them, as in the Port line. A
    // # starts a note that is cut off, a later line for the same path replaces the earlier value,
    // and a line without a value is dropped.
    const std::string file = "# station file\n"
                             "A;B,1\n"
                             "a;b,2\n"
                             "Key,   \"  spaced  \"   \n"
                             "\"Quoted;Path\",x\n"
                             "X,1\n"
                             "E1,\n"
                             "E2,   \n"
                             "E3,\"\"\n"
                             "E4\n"
                             "\n"
                             "C;D,val # note\n"
                             "C;H,val !hdr,text\n"
                             "C;!!x,1\n"
                             "Neph1;Port,/dev/ttyS0,9600,n,8,1\n"
                             "  Neph1 ; Baud ,  9600  \r\n"
                             "#Neph1;Gone,1\n"
                             "Neph1;;Mode,  !!!polled\n"
                             "!Bang;Path,v\n";
    CONF_node *root = load_text(file);
    struct Case {
        const char *path;
        const char *value;   // null: no value
        const char *comment; // null: no comment (only checked when the node exists)
    };
    // Paths are cleaned in look-ups too: case, spaces, a leading ! and empty components make no
    // difference. The comment starts at the last ! of the line and the value keeps its own text,
    // so "!!!polled" is the value and "!polled" the comment.
    const Case cases[] = {
        {"A;B", "2", nullptr},
        {"a ; b", "2", nullptr},
        {"Key", "  spaced  ", nullptr},
        {"Quoted;Path", "x", nullptr},
        {"X", "1", nullptr},
        {"E1", nullptr, nullptr},
        {"E2", nullptr, nullptr},
        {"E3", nullptr, nullptr},
        {"E4", nullptr, nullptr},
        {"C;D", "val", nullptr},
        {"C;H", "val !hdr,text", "!hdr,text"},
        {"c;X", "1", "!x,1"},
        {"Neph1;Port", "/dev/ttyS0,9600,n,8,1", nullptr},
        {"NEPH1;baud", "9600", nullptr},
        {"Neph1;Gone", nullptr, nullptr},
        {"neph1;mode", "!!!polled", "!polled"},
        {"Bang;Path", "v", "!Bang;Path,v"},
        {"!Neph1;Port", "/dev/ttyS0,9600,n,8,1", nullptr},
        {"neph1;;port", "/dev/ttyS0,9600,n,8,1", nullptr},
        {"A", nullptr, nullptr}, // has children but no value
        {"", nullptr, nullptr},
        {" ; ", nullptr, nullptr},
        {"A;B;C", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(CONF_lookup(root, c.path)), str(c.value)) << c.path;
        CONF_node *n = CONF_lookup_tree(root, c.path);
        if (n) {
            EXPECT_EQ(str(n->comment), str(c.comment)) << c.path;
        }
    }
    EXPECT_NE(CONF_lookup_tree(root, "A"), nullptr);
    EXPECT_EQ(CONF_lookup_tree(root, "E1"), nullptr) << "a dropped line creates no node";
    // The lines "A;B,1" and "a;b,2" both went to this child.
    EXPECT_EQ(CONF_lookup_tree(root, "A")->n_children, 1u) << "case-folded duplicates are one node";
    CONF_free(root);
}

TEST(Conf, LongLineIsOneSetting)
{
    // One line is long in its value and the other in its path, so both sides of the comma are
    // covered.
    std::string value(3000, 'v');
    // The tail of the long line would read as "vvv...,tail" when cut into pieces.
    std::string file = "Long," + value + ",tail\n" + std::string(1500, 'p') + ",1\nAfter,2\n";
    CONF_node *root = load_text(file);
    EXPECT_EQ(str(CONF_lookup(root, "Long")), str((value + ",tail").c_str()));
    EXPECT_EQ(str(CONF_lookup(root, "After")), "'2'");
    EXPECT_EQ(str(CONF_lookup(root, std::string(1500, 'p').c_str())), "'1'");
    size_t n = root->n_children;
    EXPECT_EQ(n, 3u) << "no setting made of a piece of a line";
    CONF_free(root);
}

TEST(Conf, ChildrenSortedCaseInsensitivelyLongerNameFirst)
{
    CONF_node *root = CONF_alloc();
    // Seven sets make six nodes: "AB" finds the node "ab", replaces its value and leaves the first
    // spelling of the name.
    for (const char *name : {"ab", "abc", "b", "A", "AB", "Zed", "_u"})
        CONF_set(root, name, name);
    std::vector<std::string> order;
    for (size_t i = 0; i < root->n_children; i++)
        order.push_back(root->children[i]->name);
    // The underscore lies between the upper and lower case letters in ASCII, so its place in front
    // shows that names are compared in lower case. Where one name begins another, the longer comes
    // first: abc, ab, A.
    EXPECT_EQ(order, (std::vector<std::string>{"_u", "abc", "ab", "A", "b", "Zed"}));
    struct Case {
        const char *path, *value;
    };
    const Case cases[] = {{"ABC", "abc"}, {"aB", "AB"}, {"a", "A"}, {"B", "b"}, {"zed", "Zed"}, {"_U", "_u"}};
    for (const Case &c : cases)
        EXPECT_EQ(str(CONF_lookup(root, c.path)), str(c.value)) << c.path;
    // Misses at three places: a name that extends a stored one, one that sorts before the first
    // child and one that sorts after the last.
    EXPECT_EQ(CONF_lookup(root, "abcd"), nullptr);
    EXPECT_EQ(CONF_lookup(root, "0"), nullptr);
    EXPECT_EQ(CONF_lookup(root, "zz"), nullptr);
    CONF_free(root);
}

TEST(Conf, SetLookupWithComponentListsAndWriteBack)
{
    CONF_node *root = CONF_alloc();
    // The value comes before the components, and the closing null ends the list.
    CONF_set_va(root, "80", "Windows", "Main Win", "XPos", nullptr);
    // Stray semicolons, spaces and empty components are cleaned away, so this lands beside XPos
    // under the same parent.
    CONF_set_va(root, "5", "Windows;", ";Main Win", "", "YPos", nullptr);
    CONF_set(root, "Windows;MainWin;Title", "  padded title ");
    CONF_set(root, "Top", "plain");
    CONF_set(root, "Gone", "x");
    CONF_set(root, "Gone", "");
    // A path with no component left after cleaning names no node, so these two calls change
    // nothing.
    CONF_set(root, "", "nothing");
    CONF_set(root, ";;", "nothing");

    EXPECT_EQ(str(CONF_lookup_va(root, "windows", "mainwin", "xpos", nullptr)), "'80'");
    EXPECT_EQ(str(CONF_lookup(root, "Windows;MainWin;YPos")), "'5'");
    EXPECT_EQ(CONF_lookup_tree_va(root, "Windows", "MainWin", nullptr), CONF_lookup_tree(root, "windows;mainwin"));
    EXPECT_EQ(CONF_lookup_va(root, nullptr), nullptr);
    EXPECT_EQ(CONF_lookup(root, "Gone"), nullptr);
    EXPECT_NE(CONF_lookup_tree(root, "Gone"), nullptr) << "an emptied value keeps its node";
    // Windows, Top and the emptied Gone.
    EXPECT_EQ(root->n_children, 3u);

    // Names are stored as cleaned: "Main Win" became "MainWin".
    const std::string written = write_text(root);
    // Written in the order of the children, with the full path on each line. Gone has no value and
    // is left out, and the title is quoted because the spaces at its ends would be stripped on
    // loading.
    EXPECT_EQ(written, "Top,plain\n"
                       "Windows;MainWin;Title,\"  padded title \"\n"
                       "Windows;MainWin;XPos,80\n"
                       "Windows;MainWin;YPos,5\n");

    // What is written loads back to the same settings.
    CONF_node *again = load_text(written);
    EXPECT_EQ(str(CONF_lookup(again, "windows;mainwin;title")), "'  padded title '");
    EXPECT_EQ(write_text(again), written);
    CONF_free(again);
    CONF_free(root);
}

// What the console sets and saves must read back the same after a reload;
// what the file cannot hold is refused with a report and leaves no node.
TEST(Conf, WhatIsSetSurvivesWriteAndReload)
{
    struct Case {
        const char *path, *value;
        bool kept;
    };
    // Quotes and spaces at the ends of a value or path have to survive the stripping done on
    // loading. The refused rows hold what the format cannot express: a # would start a note, a
    // newline would end the line, and a comma in a path would end the path early.
    const Case cases[] = {
        {"Win;Title", "  spaced  ", true},
        {"Win;Title", "\"quoted\"", true},
        {"Win;Title", "\"lead", true},
        {"Win;Title", "trail\"", true},
        {"Win;Title", "\"", true},
        {"Win;Title", " \" ", true},
        {"Win;Title", "a,b,c", true},
        {"Win;Title", "val !hdr,text", true},
        {"Win;Title", "tab\tand cr\rinside", true},
        {"Win;Title", "ends in cr\r", true},
        {"\"Win;Title", "x", true},
        {"Win;Title\"", "x", true},
        {"Win;\"Title\"", "x", true},
        {"Mid\"dle;x\"y", "x", true},
        {"Win;Colour", "red #3", false},
        {"Win;Title", "two\nlines", false},
        {"Win;Title,Sub", "x", false},
        {"Win;Tit#le", "x", false},
    };
    for (const Case &c : cases) {
        // A fresh tree for each row, so that a child count of 0 proves that a refused set left not
        // even a parent node.
        CONF_node *root = CONF_alloc();
        std::string report = capture_stderr([&] { CONF_set(root, c.path, c.value); });
        if (!c.kept) {
            EXPECT_EQ(root->n_children, 0u) << c.path << " = " << c.value;
            EXPECT_NE(report.find("its file cannot keep; not set"), std::string::npos) << report;
            CONF_free(root);
            continue;
        }
        EXPECT_EQ(report, "") << c.path;
        const std::string written = write_text(root);
        CONF_node *again = load_text(written);
        EXPECT_EQ(str(CONF_lookup(again, c.path)), str(c.value)) << c.path << " written as " << written;
        // Writing the reloaded tree must give the same text, so repeated saves do not pile up
        // quotes.
        EXPECT_EQ(write_text(again), written);
        CONF_free(again);
        CONF_free(root);
    }

    // The component list goes the same way.
    CONF_node *root = CONF_alloc();
    std::string report = capture_stderr([&] { CONF_set_va(root, "80", "Windows", "a,b", "XPos", nullptr); });
    EXPECT_EQ(root->n_children, 0u);
    // The components are joined with semicolons in the report, as they would be written in a
    // single path.
    EXPECT_NE(report.find("Configuration path \"Windows;a,b;XPos\""), std::string::npos) << report;
    CONF_free(root);
}

// A file of the usual form, written and read again, gives the same tree.
TEST(Conf, FileReadWrittenAndReadAgainIsTheSame)
{
    // Loading takes one quote off each end where there is one. The name that starts with two
    // quotes therefore keeps one, and the doubled quotes around inner leave a single pair in the
    // value.
    const std::string file = "A;B,1\n"
                             "Key,   \"  spaced  \"   \n"
                             "\"Quoted;Path\",x\n"
                             "\"\"Lead,quote in the name\n"
                             "C;H,val !hdr,text\n"
                             "Neph1;Port,/dev/ttyS0,9600,n,8,1\n"
                             "V,\"\"inner\"\"\n";
    CONF_node *root = load_text(file);
    const std::string written = write_text(root);
    CONF_node *again = load_text(written);
    for (const char *path : {"A;B", "Key", "Quoted;Path", "\"Lead", "C;H", "Neph1;Port", "V"})
        EXPECT_EQ(str(CONF_lookup(again, path)), str(CONF_lookup(root, path))) << path << " in " << written;
    // The loop would also pass if both trees lacked a value, so these two are checked against
    // fixed text.
    EXPECT_EQ(str(CONF_lookup(root, "\"Lead")), "'quote in the name'");
    EXPECT_EQ(str(CONF_lookup(root, "V")), "'\"inner\"'");
    EXPECT_EQ(write_text(again), written);
    CONF_free(again);
    CONF_free(root);
}

TEST(Conf, DefaultFileUnderTheBaseDirectory)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/conftestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string etc = std::string(dir) + "/etc";
    ASSERT_EQ(mkdir(etc.c_str(), 0700), 0);
    setenv("VAK2", dir, 1);
    // A missing file gives null, not an empty tree, so callers have to check for it.
    EXPECT_EQ(CONF_get_default(), nullptr) << "no file yet";
    std::string path = etc + "/vak.conf";
    FILE *f = fopen(path.c_str(), "w");
    fputs("Global;StationID,xyz\n", f);
    fclose(f);
    CONF_node *root = CONF_get_default();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(str(CONF_lookup(root, "global;stationid")), "'xyz'");
    CONF_free(root);
    // Removed from the inside out, since rmdir takes only empty directories.
    unlink(path.c_str());
    rmdir(etc.c_str());
    rmdir(dir);
    // The environment belongs to the whole process, so a leftover value would reach tests that run
    // later.
    unsetenv("VAK2");
    // Freeing a null tree is allowed.
    CONF_free(nullptr);
}
