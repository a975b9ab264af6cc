// The nephelometer displays in this process on a pseudo-terminal: when the
// password step of a menu entry cannot be had, the assertion line names the
// display type's own source file, not the menu the family shares. The
// program's own allocations (this executable is linked with malloc wrapped)
// fail only while a key is handled.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generated/msg_list.h"
#include "inproc_console.h"
#include "net_ds/server.h"
#include "stderr_capture.h"

using namespace vaktest;

namespace {

bool g_fail_malloc = false;

} // namespace

extern "C" void *__real_malloc(size_t n);
extern "C" void *__wrap_malloc(size_t n)
{
    if (!g_fail_malloc)
        return __real_malloc(n);
    errno = ENOMEM;
    return NULL;
}

namespace {

class NephMenuSites : public InProcessConsole {
protected:
    void SetUp() override
    {
        for (int i = 0; i < g_n_display_decls; i++)
            if (strncmp(g_display_decls[i].match_type, "neph", 4) == 0)
                table_.push_back(g_display_decls[i]);
        start(table_.data(), (int)table_.size());
    }

    std::vector<DISPLAY_DEFN> table_;
};

TEST_F(NephMenuSites, AFailedPasswordStepNamesTheDisplaysOwnFile)
{
    struct {
        const char *type;
        char key; // a gated entry of its menu
        const char *file;
    } cases[] = {
        {"neph", '3', "neph.cpp"},
        {"neph_aurora3000", '3', "neph_aurora.cpp"},
        {"neph_aurora4000", '4', "neph_aurora.cpp"},
        {"nephM903", '2', "nephM903.cpp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        NET_SERVER_InstrumentInfo ii;
        memset(&ii, 0, sizeof ii);
        strcpy(ii.type, c.type);
        strcpy(ii.display_name, "Neph");
        ii.id_ch = 'n';
        bus(MSG_SERVER_INSTRUMENTINFO, c.type, &ii);
        const DISPLAY_type *d = DISPLAY_by_name(c.type);
        ASSERT_NE(d, nullptr);
        WINS_focus_window(((DISPLAY_inst_head *)d->prv_data)->win);
        pass();
        ASSERT_TRUE(pty_.keys("m"));
        pass();
        ASSERT_TRUE(CursPty::find("1 Hide window")) << CursPty::screen_text();
        ASSERT_TRUE(pty_.keys(std::string(1, c.key)));
        std::string err = capture_stderr([] {
            g_fail_malloc = true;
            CURSKEYS_handle_keys(NULL, distribute_key);
            g_fail_malloc = false;
        });
        pass();
        EXPECT_NE(err.find(std::string("assertion failed (") + c.file + ":"), std::string::npos) << err;
        EXPECT_NE(err.find("): (pd = malloc(sizeof(DWORD))) != NULL: "), std::string::npos) << err;
        EXPECT_FALSE(CursPty::find("Enter password")) << CursPty::screen_text();
        // Gone again for the next case.
        bus(MSG_NOTIFY_CLIENT_TERMINATE, c.type, NULL);
        ASSERT_EQ(DISPLAY_count(), 0);
    }
}

} // namespace
