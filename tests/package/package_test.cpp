// The Debian package made from this build: what it holds, what it depends
// on, what Debian's own checkers say of it, and the program in it at work.
// The package is unpacked into a temporary folder, never installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_driver.h"
#include "tests/support/temp_files.h"

namespace {

using namespace std::chrono_literals;
using e2e::quote;
using e2e::run_command;

const std::string PACKAGE = WATERFALL_PACKAGE;
const char* const PROMPT = "press s to record sample  \n";

// What installing puts under the prefix, with Debian's modes.
const std::map<std::string, std::string> INSTALLED = {
    {"bin/waterfall", "-rwxr-xr-x"},
    {"share/applications/waterfall.desktop", "-rw-r--r--"},
    {"share/doc/waterfall/changelog.gz", "-rw-r--r--"},
    {"share/doc/waterfall/copyright", "-rw-r--r--"},
    {"share/icons/hicolor/scalable/apps/waterfall.svg", "-rw-r--r--"},
    {"share/man/man1/waterfall.1.gz", "-rw-r--r--"},
};

// INSTALLED under `prefix`.
std::map<std::string, std::string> installed_under(const std::string& prefix) {
    std::map<std::string, std::string> files;
    for (const auto& [name, mode] : INSTALLED) files[prefix + name] = mode;
    return files;
}

std::string make_temp_dir(const char* name) {
    std::string folder = test_support::temp_template(name);
    return mkdtemp(folder.data()) ? folder : "";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The Debian package that holds `path`. Packages name a file under /lib or
// under /usr/lib, whichever they were built with; the loader may report
// either since /lib leads to /usr/lib.
std::string owner_of(const std::string& path) {
    const std::string other =
        path.rfind("/usr/", 0) == 0 ? path.substr(4) : std::string("/usr") + path;
    for (const auto& candidate : {path, other}) {
        int status = -1;
        const std::string found =
            run_command("dpkg -S " + quote(candidate) + " 2>/dev/null", &status);
        if (status == 0) return found.substr(0, found.find(':'));
    }
    return "(no package holds " + path + ")";
}

// The packages holding the shared libraries `binary` names itself.
std::set<std::string> packages_of_needed_libraries(const std::string& binary) {
    std::map<std::string, std::string> resolved;  // soname -> path, from the loader
    for (const auto& line : lines_of(run_command("ldd " + quote(binary)))) {
        std::istringstream in(line);
        std::string soname, arrow, path;
        if (in >> soname >> arrow >> path && arrow == "=>") resolved[soname] = path;
    }
    std::set<std::string> packages;
    for (const auto& line : lines_of(run_command("objdump -p " + quote(binary)))) {
        std::istringstream in(line);
        std::string tag, soname;
        if (in >> tag >> soname && tag == "NEEDED") packages.insert(owner_of(resolved[soname]));
    }
    return packages;
}

// Depends as clauses of alternative package names, versions and
// architecture qualifiers left out.
std::vector<std::set<std::string>> depends_clauses(const std::string& depends) {
    std::vector<std::set<std::string>> clauses;
    std::istringstream in(depends);
    for (std::string clause; std::getline(in, clause, ',');) {
        std::set<std::string> alternatives;
        std::istringstream alts(clause);
        for (std::string alt; std::getline(alts, alt, '|');) {
            alt = trimmed(alt.substr(0, alt.find('(')));
            alternatives.insert(alt.substr(0, alt.find(':')));
        }
        clauses.push_back(alternatives);
    }
    return clauses;
}

// The value of `key` in a desktop entry's main group.
std::string desktop_value(const std::string& path, const std::string& key) {
    return run_command("sed -n 's/^" + key + "=//p' " + quote(path));
}

// Screen row of the highest green pixel: the top of the cross-hair's column.
int column_top(const e2e::Image& img) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (e2e::is_green(img.at(x, y))) return y;
    return img.height;
}

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = make_temp_dir("waterfall-package");
        if (root.empty()) return;
        int status = -1;
        run_command("dpkg-deb -x " + quote(PACKAGE) + " " + quote(root), &status);
        unpacked = status == 0;
    }
    static void TearDownTestSuite() {
        if (!root.empty()) run_command("rm -rf " + quote(root));
    }
    void SetUp() override { ASSERT_TRUE(unpacked) << "could not unpack " << PACKAGE; }

    static std::string path(const std::string& inside) { return root + inside; }

    static std::string root;
    static bool unpacked;
};

std::string PackageTest::root;
bool PackageTest::unpacked = false;

TEST_F(PackageTest, HoldsTheProgramAndItsFilesWithDebiansOwnersAndModes) {
    std::map<std::string, std::string> files;
    for (const auto& line : lines_of(run_command("dpkg-deb --contents " + quote(PACKAGE)))) {
        std::istringstream in(line);
        std::string mode, owner, size, date, time, name;
        in >> mode >> owner >> size >> date >> time >> name;
        EXPECT_EQ(owner, "root/root") << line;
        if (mode[0] == 'd')
            EXPECT_EQ(mode, "drwxr-xr-x") << line;
        else
            files[name] = mode;
    }
    EXPECT_EQ(files, installed_under("./usr/"));

    const std::string sections =
        run_command("readelf -S --wide " + quote(path("/usr/bin/waterfall")));
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "the program is not stripped";
}

TEST_F(PackageTest, DependsOnThePackagesOfTheLibrariesTheProgramLinks) {
    const std::string depends = run_command("dpkg-deb --field " + quote(PACKAGE) + " Depends");
    const auto clauses = depends_clauses(depends);
    const auto needed = packages_of_needed_libraries(path("/usr/bin/waterfall"));
    ASSERT_FALSE(needed.empty());
    for (const auto& package : needed) {
        EXPECT_TRUE(std::any_of(clauses.begin(), clauses.end(),
                                [&](const auto& clause) { return clause.count(package) > 0; }))
            << package << " is missing from Depends: " << depends;
    }
    for (const auto& clause : clauses) {
        EXPECT_TRUE(std::any_of(clause.begin(), clause.end(),
                                [&](const auto& package) { return needed.count(package) > 0; }))
            << "Depends names " << *clause.begin()
            << " for no library the program links: " << depends;
    }
}

TEST_F(PackageTest, PassesDebiansCheckers) {
    const std::string manual = quote(path("/usr/share/man/man1/waterfall.1.gz"));
    // A locale the machine lacks would make man-db warn about that instead,
    // and a container may refuse man-db's system-call filter.
    const std::string man_db = "LC_ALL=C.UTF-8 MAN_DISABLE_SECCOMP=1 ";
    // lintian leaves the databases it keeps of the package's ELF files
    // (mldbm-*) in its temporary folder: one of its own, removed here.
    const test_support::TempFolder lintian_tmp("waterfall-lintian");
    ASSERT_FALSE(lintian_tmp.path().empty());
    struct Check {
        const char* what;
        std::string command;
        bool (*passes)(const std::string& output);
    };
    const Check checks[] = {
        {"lintian finds no error",
         "TMPDIR=" + quote(lintian_tmp.path()) + " lintian " + quote(PACKAGE) + " 2>&1",
         [](const std::string& out) {
             const auto lines = lines_of(out);
             return std::none_of(lines.begin(), lines.end(),
                                 [](const auto& line) { return line.rfind("E: ", 0) == 0; });
         }},
        {"the desktop entry is valid",
         "desktop-file-validate " + quote(path("/usr/share/applications/waterfall.desktop")) +
             " 2>&1",
         [](const std::string& out) { return out.empty(); }},
        {"the manual page formats without a warning",
         man_db + "man --warnings -l " + manual + " 2>&1 >/dev/null",
         [](const std::string& out) { return out.empty(); }},
        {"the manual page has a NAME line for whatis and apropos",
         man_db + "lexgrog " + manual + " 2>&1",
         [](const std::string& out) { return out.find(": \"waterfall - ") != std::string::npos; }},
    };
    for (const auto& check : checks) {
        const std::string output = run_command(check.command);
        EXPECT_TRUE(check.passes(output)) << check.what << ":\n" << output;
    }
}

TEST_F(PackageTest, DesktopEntryStartsThePackagedProgramWithItsIcon) {
    const std::string entry = path("/usr/share/applications/waterfall.desktop");
    // The program, then the one file an "Open with" hands it (none from the menu).
    const std::string exec = desktop_value(entry, "Exec");
    const std::string program = exec.substr(0, exec.find(' '));
    EXPECT_EQ(access(path("/usr/bin/" + program).c_str(), X_OK), 0)
        << "Exec=" << exec << " is not the packaged program";
    EXPECT_EQ(exec, program + " %f") << "a sound file opened with it is not handed on";
    const std::string types = desktop_value(entry, "MimeType");
    for (const char* type : {"audio/x-wav;", "audio/flac;", "audio/x-vorbis+ogg;"})
        EXPECT_NE(types.find(type), std::string::npos) << "MimeType=" << types << " lacks " << type;
    const std::string icon =
        path("/usr/share/icons/hicolor/scalable/apps/" + desktop_value(entry, "Icon") + ".svg");
    EXPECT_EQ(access(icon.c_str(), R_OK), 0)
        << "Icon=" << desktop_value(entry, "Icon") << " is not the packaged icon";
    EXPECT_EQ(desktop_value(entry, "Terminal"), "false");
    // The class the program's window carries, so that a dock matches it.
    EXPECT_EQ(desktop_value(entry, "StartupWMClass"), "waterfall");
}

TEST_F(PackageTest, PackagedProgramShowsARecordedTonesPeakAtItsBin) {
    e2e::Program::Options options;
    options.program = path("/usr/bin/waterfall");
    e2e::Program program(options);
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output() << program.errors();
    ASSERT_FALSE(program.wait_for_window(10s).empty());

    const e2e::Heard heard = e2e::record_and_play_back_tone(program, 1000.0);
    EXPECT_EQ(heard.missed, "");
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);

    // The cross-hair's column stands highest where the captured rows peak.
    // It starts at bin 10; 1 kHz is bin 23, about 43 Hz per bin. Each key
    // is sent once the picture shows the one before handled: the first
    // brings up the surface view with its cross-hair, every later one moves
    // the cross-hair.
    constexpr int FIRST_BIN = 19, LAST_BIN = 27;
    program.key("Right");
    e2e::Image shown = e2e::wait_for_picture(
        program.window(), [](const e2e::Image& img) { return column_top(img) < img.height; });
    ASSERT_GT(shown.width, 0) << "the surface view never showed";
    std::map<int, int> tops;  // bin -> screen row of its column's top
    for (int b = 11;; ++b) {
        if (b >= FIRST_BIN) tops[b] = column_top(shown);
        if (b == LAST_BIN) break;
        program.key("Right");
        shown = e2e::next_picture(program.window(), shown);
        ASSERT_GT(shown.width, 0) << "the cross-hair never moved to bin " << b + 1;
    }
    const auto highest = std::min_element(tops.begin(), tops.end(),
                                          [](auto a, auto b) { return a.second < b.second; });
    std::ostringstream table;
    for (const auto& [bin, top] : tops) table << " bin " << bin << ": row " << top;
    EXPECT_EQ(highest->first, 23) << table.str();
    EXPECT_GT(tops[FIRST_BIN] - highest->second, 50) << "no ridge:" << table.str();

    program.key("Escape");
    const auto status = program.wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << "the program did not exit on Esc";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(program.output(), PROMPT);
}

// The Maintainer field the package's rule gives for the source tree
// `source` in the environment `environment` (NAME=VALUE words), as cpack
// finds it; or the rule's error.
std::string maintainer_for(const std::string& environment, const std::string& source) {
    return trimmed(run_command("env " + environment + " " + quote(WATERFALL_CMAKE) +
                               " -DWATERFALL_MAINTAINER_RULE=" + quote(WATERFALL_MAINTAINER_RULE) +
                               " -DCPACK_WATERFALL_SOURCE_DIR=" + quote(source) + " -P " +
                               quote(WATERFALL_MAINTAINER_PROBE) + " 2>&1"));
}

// The package names the maintainer its making was given (package_build sets
// DEBFULLNAME and DEBEMAIL).
TEST_F(PackageTest, NamesTheMaintainerItWasMadeFor) {
    EXPECT_EQ(trimmed(run_command("dpkg-deb --field " + quote(PACKAGE) + " Maintainer")),
              WATERFALL_TEST_MAINTAINER);
}

// Where the Maintainer's name and address come from, each on its own: the
// environment as Debian's tools read it, then git's user, then the author of
// the commit the tree is at; with none, the package is not made.
TEST(PackageMaintainer, ComesFromTheEnvironmentThenGit) {
    if (run_command("command -v git").empty()) GTEST_SKIP() << "git is not installed";
    const test_support::TempFolder trees("waterfall-maintainer");
    ASSERT_FALSE(trees.path().empty());
    const std::string home = quote(trees.path());
    // Nothing of the machine's or the developer's own identity.
    const std::string clean = "-i PATH=/usr/bin:/bin HOME=" + home +
                              " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null LANG=C.UTF-8";
    // Two trees at a commit of the same author, one with a git user of its
    // own; and a folder that is no git tree.
    const std::string with_user = trees.file("with-user"), bare = trees.file("no-user"),
                      plain = trees.file("no-git");
    const auto git = [&](const std::string& tree, const std::string& arguments) {
        int status = -1;
        const std::string said = run_command(
            "env " + clean + " git -C " + quote(tree) + " " + arguments + " 2>&1", &status);
        EXPECT_EQ(status, 0) << "git " << arguments << ": " << said;
    };
    for (const std::string& tree : {with_user, bare}) {
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        git(tree, "init -q");
        git(tree,
            "-c user.name='Commit Author' -c user.email=author@example.net commit -q "
            "--allow-empty -m tree");
    }
    git(with_user, "config user.name 'Git User'");
    git(with_user, "config user.email git@example.net");
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);

    struct maintainer_case {
        const char* what;
        std::string environment;
        std::string source;
        std::string field;
    };
    const maintainer_case CASES[] = {
        {"DEBFULLNAME and DEBEMAIL", "DEBFULLNAME='Ann Smith' DEBEMAIL=ann@example.net", with_user,
         "Maintainer: Ann Smith <ann@example.net>"},
        {"DEBEMAIL with the name", "DEBEMAIL='Ann Smith <ann@example.net>'", with_user,
         "Maintainer: Ann Smith <ann@example.net>"},
        {"DEBFULLNAME over DEBEMAIL's name",
         "DEBFULLNAME='Ann Smith' DEBEMAIL='A. S. <ann@example.net>'", with_user,
         "Maintainer: Ann Smith <ann@example.net>"},
        {"NAME and EMAIL", "NAME='Ann Smith' EMAIL=ann@example.net", with_user,
         "Maintainer: Ann Smith <ann@example.net>"},
        {"DEBEMAIL, the name from git", "DEBEMAIL=ann@example.net", with_user,
         "Maintainer: Git User <ann@example.net>"},
        {"git's user", "", with_user, "Maintainer: Git User <git@example.net>"},
        {"the commit's author", "", bare, "Maintainer: Commit Author <author@example.net>"},
        {"DEBFULLNAME, the address from the commit", "DEBFULLNAME='Ann Smith'", bare,
         "Maintainer: Ann Smith <author@example.net>"},
    };
    for (const maintainer_case& c : CASES)
        EXPECT_EQ(maintainer_for(clean + " " + c.environment, c.source), c.field) << c.what;

    const std::string none = maintainer_for(clean, plain);
    EXPECT_NE(none.find("CMake Error"), std::string::npos) << none;
    EXPECT_NE(none.find("set DEBFULLNAME and DEBEMAIL"), std::string::npos) << none;
    EXPECT_EQ(none.find("Maintainer:"), std::string::npos) << "a Maintainer made up: " << none;
}

// The install rules themselves, as `cmake --install` runs them for a user:
// everything lands under DESTDIR and the prefix, nowhere else, and the
// folders it makes are not group-writable under a user's umask 002. Only the
// one component is installed so that the manifest of the user's own install,
// kept for uninstalling, is left alone.
TEST(InstallTest, PutsEverythingUnderDestdirAndThePrefix) {
    const std::string destdir = make_temp_dir("waterfall-install");
    ASSERT_FALSE(destdir.empty());
    int status = -1;
    const std::string log = run_command(
        "umask 002 && DESTDIR=" + quote(destdir) + " " + quote(WATERFALL_CMAKE) + " --install " +
            quote(WATERFALL_BUILD_DIR) + " --prefix /opt/waterfall-test --component waterfall 2>&1",
        &status);
    ASSERT_EQ(status, 0) << log;
    std::map<std::string, std::string> files;
    for (const auto& line :
         lines_of(run_command("find " + quote(destdir) + " -mindepth 1 -printf '%M %P\\n'"))) {
        const std::string mode = line.substr(0, line.find(' '));
        if (mode[0] == 'd')
            EXPECT_EQ(mode, "drwxr-xr-x") << line;
        else
            files[line.substr(line.find(' ') + 1)] = mode;
    }
    EXPECT_EQ(files, installed_under("opt/waterfall-test/"));
    run_command("rm -rf " + quote(destdir));
}

}  // namespace
