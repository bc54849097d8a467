// HostStandInTests.cpp: the stand-in host app, against real repositories in a temporary folder: its tools through the
// library, its socket through the real program.
#include "HostStandIn/AgentSocket.hpp"
#include "HostStandIn/Repository.hpp"
#include "HostStandIn/Tools.hpp"
#include "Support/Process.hpp"
#include "Support/ScriptedHost.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace tidewell::standin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace nlohmann::literals;
using test::Process;
using Texts = std::vector<std::string>;

std::string contentOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

Json named(const Json& list, const std::string& name, const char* key = "name") {
    for (const Json& entry : list) {
        if (entry.at(key) == name) return entry;
    }
    ADD_FAILURE() << name << " is not in " << list;
    return Json::object();
}

/// The folder "root" is served; "outside" lies beside it, and "tmp" holds temporary files.
class HostStandIn : public testing::Test {
protected:
    HostStandIn() : base(fs::canonical(folder_.path())) {
        for (const char* name : {"root", "outside", "tmp", "bin"}) fs::create_directories(base / name);
        ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    }
    ~HostStandIn() override {
        EXPECT_TRUE(fs::is_empty(base / "tmp"));
        ::unsetenv("TMPDIR");
        ::setenv("PATH", path_.c_str(), 1);
    }

    /// Runs a shell script in the root. `repo NAME` makes a repository with one commit.
    void sh(const std::string& script) const {
        const std::string prelude = "exec >/dev/null 2>&1; set -e; cd '" + (base / "root").string() + R"sh('
            export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
            git() { command git -c user.name=Ada -c user.email=ada@example.org -c init.defaultBranch=main \
                -c core.fsync=none -c init.templateDir= -c protocol.file.allow=always "$@"; }
            repo() { git init -q "$1"; echo one > "$1/file"; git -C "$1" add file; git -C "$1" commit -qm first; }
        )sh";
        ASSERT_EQ(std::system((prelude + script).c_str()), 0) << script;
    }
    static void program(const fs::path& file, const std::string& script) {
        std::ofstream(file) << "#!/bin/sh\n" << script << '\n';
        fs::permissions(file, fs::perms::owner_all);
    }
    /// From now on this script runs in place of git.
    void fakeGit(const std::string& script) const {
        program(base / "bin/git", script);
        ::setenv("PATH", ((base / "bin").string() + ":" + path_).c_str(), 1);
    }

    Json reply(const std::string& line) const {
        const std::string text = replyTo(line, Root(base / "root"), Clock::now() + 100s);
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "a reply is one line";
        return Json::parse(text);  // throws on invalid UTF-8 too
    }
    Json call(const std::string& tool, const Json& args) const {
        return reply(Json{{"tool", tool}, {"args", args}, {"requestId", "A-B"}}.dump());
    }
    Json result(const std::string& tool, const Json& args) const {
        const Json answer = call(tool, args);
        EXPECT_EQ(answer.at("ok"), true) << answer;
        return answer.value("result", Json::object());
    }
    Json at(const std::string& tool, const std::string& path) const { return result(tool, {{"path", path}}); }
    std::string errorCode(const std::string& tool, const Json& args) const {
        return call(tool, args).value("/error/code"_json_pointer, "none");
    }
    Texts listedIds() const {
        Texts found;
        const Json list = result("list_local_repositories", {});
        for (const Json& entry : list.at("repositories")) found.push_back(entry.at("repoId"));
        return found;
    }

private:
    test::TemporaryFolder folder_;
    std::string path_ = ::getenv("PATH");

protected:
    const fs::path base;
};

constexpr const char* pathTools[] = {"inspect_local_git_repo", "read_git_remote", "read_git_branches",
                                     "read_git_commits",       "read_git_status", "compute_repo_fingerprint"};

// MARK: finding

TEST_F(HostStandIn, ListsRepositoriesOfAnyNameSortedByPathWithTheirRemote) {
    sh("repo zebra; repo deep/er/apple; repo ./-h; repo \"$(printf 'new\\nline')\"\n"
       "git -C zebra remote add fork git@example.org:f/z.git\n"
       "git -C zebra remote add origin https://ada:secret@example.org/ada/zebra.git");
    const Json list = result("list_local_repositories", nullptr);
    EXPECT_EQ(listedIds(), (Texts{"-h", "deep/er/apple", "new\nline", "zebra"}));
    EXPECT_EQ(list.at("complete"), true);
    const Json zebra = list.at("repositories").at(3);
    EXPECT_EQ(zebra.at("remoteURL"), "https://example.org/ada/zebra.git");
    EXPECT_EQ(zebra.at("path"), (base / "root/zebra").string());
    EXPECT_EQ(zebra.at("branch"), "main");
    EXPECT_FALSE(list.at("repositories").at(0).contains("remoteURL"));
    EXPECT_EQ(result("resources/read", {{"uri", "tidewell://repositories/local"}}), list);
    for (const auto& id : listedIds()) EXPECT_EQ(at("inspect_local_git_repo", id).at("repoId"), id);
}

TEST_F(HostStandIn, FindsTheRootItselfAndOrdinaryRepositoriesFourLevelsBelow) {
    sh("repo .; repo a/innermost; repo a; repo 1/2/3/four; repo 1/2/3/4/five; repo node_modules/x; repo "
       "../outside/o\n"
       "ln -s ../outside out; mkdir g; mkfifo g/.git; mkdir -p empty/.git; git init -q --bare bare.git\n"
       "git -C a worktree add -q ../tree; mkdir l; ln -s ../a/.git l/.git");
    EXPECT_EQ(listedIds(), (Texts{".", "1/2/3/four", "a"}));
}

TEST_F(HostStandIn, AScanThatIsCutShortSaysSo) {
    for (std::size_t number = 0; number <= maximumRepositories; ++number) {
        const fs::path git = base / "root" / std::to_string(number) / ".git";
        fs::create_directories(git);
        std::ofstream(git / "HEAD") << "ref: refs/heads/main\n";
    }
    const auto scan = [&] { return Root(base / "root").findRepositories(Clock::now() + 100s); };
    EXPECT_EQ(scan().repositories.size(), maximumRepositories);
    EXPECT_FALSE(scan().complete);
    fs::remove_all(base / "root/0");
    EXPECT_EQ(scan().repositories.size(), maximumRepositories);
    EXPECT_TRUE(scan().complete);
}

TEST_F(HostStandIn, ABrokenRepositorySaysSoAndDoesNotSpoilTheList) {
    sh("repo good; repo broken; echo '[' > broken/.git/config");
    const Json list = result("list_local_repositories", {}).at("repositories");
    EXPECT_EQ(named(list, "broken").at("problem").at("code"), "git_failed");
    EXPECT_FALSE(named(list, "good").contains("problem"));
    EXPECT_EQ(errorCode("read_git_status", {{"path", "broken"}}), "git_failed");
}

// MARK: staying inside

TEST_F(HostStandIn, NoToolLeavesTheRoot) {
    sh("repo ../outside/secret; repo inside; ln -s ../outside/secret link; ln -s loop loop; touch plain\n"
       "mkdir ../root-sibling; ln -s ../../outside inside/up");
    const std::pair<const char*, Texts> cases[] = {
        {"outside_root",
         {"..", "../outside/secret", "missing/../../outside/secret", "../outside/missing", "../root-sibling",
          base / "outside/secret", "/", "link", "link/..", "inside/up/secret"}},
        {"not_found", {"loop", "plain", "--upload-pack=touch canary", "~"}},
        {"invalid_params", {"", std::string("inside\0/x", 9)}},
    };
    for (const char* tool : pathTools) {
        for (const auto& [code, paths] : cases) {
            for (const auto& path : paths) EXPECT_EQ(errorCode(tool, {{"path", path}}), code) << tool << path;
        }
    }
}

TEST_F(HostStandIn, ARepositoryWhoseDataIsNotItsOwnPlainFilesIsRefused) {
    sh(R"sh(repo ../outside/real; real="$PWD/../outside/real/.git"; mkdir file link sub; repo top; mkdir top/sub
        echo "gitdir: $real" > file/.git; ln -s "$real" link/.git; git init -q --bare bare.git
        for part in HEAD config index objects objects/pack refs refs/heads/main; do
            repo "$(basename "$part")"; rm -r "$(basename "$part")/.git/$part"
            ln -s "$real/$part" "$(basename "$part")/.git/$part"
        done
        repo fifo; mkfifo fifo/.git/refs/heads/fifo; git clone -q --shared "$real" borrowing)sh");
    for (const char* path : {"file", "link", "sub", "top/sub", "top/.git", "bare.git", "HEAD", "config",
                             "index", "objects", "pack", "refs", "main", "fifo", "borrowing"}) {
        EXPECT_EQ(errorCode("read_git_commits", {{"path", path}}), "not_a_repository") << path;
    }
}

TEST_F(HostStandIn, NothingLeadsToAnotherRepository) {
    sh(R"sh(repo .; repo r; repo ../outside/o; o="$PWD/../outside/o/.git"; cd r; touch ../../outside/treasure
        git commit -q --allow-empty -m second; git -C ../../outside/o remote add origin https://example.org/o
        git config core.worktree "${o%/o/.git}"; git config include.path "$o/config"; echo "$o" > .git/commondir
        mkdir -p ../hole/.git; echo 'ref: refs/heads/main' > ../hole/.git/HEAD; touch ../hole/.git/config)sh");
    ::setenv("GIT_OBJECT_DIRECTORY", (base / "outside/o/.git/objects").c_str(), 1);
    EXPECT_EQ(at("read_git_remote", "r").at("remotes"), Json::array());
    EXPECT_EQ(at("read_git_status", "r").at("counts").at("total"), 0);
    EXPECT_EQ(at("read_git_commits", "r").at("commits").size(), 2U);
    EXPECT_EQ(errorCode("read_git_commits", {{"path", "hole"}}), "git_failed");
    ::unsetenv("GIT_OBJECT_DIRECTORY");
}

// MARK: hostile repositories

TEST_F(HostStandIn, NoProgramNamedByARepositoryRuns) {
    const fs::path canary = base / "canary";
    program(base / "evil", "touch '" + canary.string() + "'; cat");
    const std::pair<const char*, const char*> cases[] = {
        {"git config core.fsmonitor $evil", "status"},
        {"git config filter.e=v.clean $evil; git config filter.e=v.required true", "status"},
        {"git config filter.e=v.process $evil", "status"},
        {"git config log.showSignature true; git config gpg.program $evil", "log"},
        {"git config core.hooksPath $PWD/.git/h; mkdir .git/h; cp $evil .git/h/post-index-change", "status"},
        {"mkdir -p .git/hooks; cp $evil .git/hooks/post-index-change", "status"},
        {"git -C lib config core.fsmonitor $evil", "status"},
        {"git config extensions.worktreeConfig true; git config --worktree core.fsmonitor $evil", "status"},
        {"echo \"[core] fsmonitor = $evil\" > .git/more; git config include.path more", "status"},
        {"git config diff.external $evil", "diff"},
        {"git config diff.d.textconv $evil", "log -p"},
        {"git config alias.st !$evil; git config alias.status !$evil", "st"},
        {"git config core.repositoryFormatVersion 1; git config extensions.partialClone origin\n"
         "git remote add origin \"$PWD/../lib\"; git config remote.origin.promisor true\n"
         "git config remote.origin.uploadpack \"$evil </dev/null #\"\n"
         "rm -f .git/objects/$(git rev-parse HEAD~1 | sed 's,^..,&/,')",
         "log"},
    };
    sh(R"sh(repo lib; repo model; cd model; echo 'file filter=e=v diff=d' > .gitattributes
        git add .; git commit -qm second; git submodule add -q "$PWD/../lib" lib; git commit -qm third
        signature='gpgsig -----BEGIN PGP SIGNATURE-----\n \n x\n -----END PGP SIGNATURE-----'
        git cat-file commit HEAD | sed "/^committer/a $signature" > ../signed
        git update-ref refs/heads/main "$(git hash-object -t commit -w ../signed)"
        echo two > file; echo two > lib/file)sh");
    for (const auto& [trap, spring] : cases) {
        SCOPED_TRACE(trap);
        sh("evil='" + (base / "evil").string() + "'; rm -rf victim copy; cp -R model victim; cd victim\n" +
           trap);
        sh("cp -R victim copy; cd copy; git " + std::string(spring) + " || true");
        EXPECT_TRUE(fs::remove(canary)) << "the trap itself must work";
        const std::string index = contentOf(base / "root/victim/.git/index");
        for (const char* tool : pathTools) {
            const Json answer = call(tool, {{"path", "victim"}});
            EXPECT_TRUE(answer.at("ok") == true || spring == std::string("log")) << tool << answer;
            EXPECT_FALSE(fs::remove(canary)) << tool;
        }
        EXPECT_EQ(contentOf(base / "root/victim/.git/index"), index) << "reading changes nothing on disk";
        EXPECT_EQ(at("read_git_status", "victim").at("files"),
                  Json::array({{{"code", " M"}, {"path", "file"}}}));
    }
}

TEST_F(HostStandIn, AGitThatHangsOrNeverStopsTalkingIsKilledWithItsChildren) {
    fakeGit("exec sleep 1000");
    try {
        runGit({}, {}, Clock::now() + 100ms);
        ADD_FAILURE() << "it must not end by itself";
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), "timeout");
    }
    sh("repo() { :; }; mkfifo fifo");
    const Descriptor fifo(::open((base / "root/fifo").c_str(), O_RDONLY | O_NONBLOCK));
    fakeGit("sleep 1000 >'" + (base / "root/fifo").string() + "' & exec yes");
    EXPECT_THROW(runGit({}, {}, Clock::now() + 100s), HostError);
    pollfd end{fifo.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 30'000), 1) << "a child still holds the other end";
}

// MARK: what the tools report

TEST_F(HostStandIn, WhatIsUnknownIsLeftOut) {
    sh("git init -q fresh; repo detached; git -C detached branch side; git -C detached checkout -q --detach");
    const Json fresh = at("inspect_local_git_repo", "fresh");
    EXPECT_EQ(fresh.at("branch"), "main");
    for (const char* key : {"headSha", "lastCommit"}) EXPECT_FALSE(fresh.contains(key)) << key;
    EXPECT_EQ(at("read_git_commits", "fresh").at("commits"), Json::array());
    EXPECT_EQ(at("compute_repo_fingerprint", "fresh"), (Json{{"recentShas", Json::array()}}));
    const Json detached = at("inspect_local_git_repo", "detached");
    EXPECT_EQ(detached.at("detached"), true);
    EXPECT_FALSE(detached.contains("branch"));
    const Json branches = at("read_git_branches", "detached");
    EXPECT_FALSE(branches.contains("currentBranch"));
    EXPECT_EQ(named(branches.at("branches"), "side").at("sha"), detached.at("headSha"));
    EXPECT_EQ(detached.at("lastCommit").at("sha"), detached.at("headSha"));
}

TEST_F(HostStandIn, StatusNamesEveryKindOfChange) {
    sh(R"sh(repo r; cd r
        for f in staged changed both 'old name' clash; do seq 9 > "$f"; echo "$f" >> "$f"; done
        git add .; git commit -qm second; git checkout -qb other; echo a > clash; git commit -qam a
        git checkout -q main; echo b > clash; git commit -qam b; git merge -q other || true
        echo x >> staged; echo x >> both; git add staged both; echo y >> both; echo y >> changed
        git mv 'old name' 'new "name"'; touch "$(printf 'line\nfeed')" "$(printf 'latin\351')" '?? odd')sh");
    Json status = at("read_git_status", "r");
    EXPECT_EQ(status.erase("headSha"), 1U);
    EXPECT_EQ(status, Json::parse(R"({"branch": "main", "detached": false, "complete": true,
        "counts": {"clean": false, "conflicted": 1, "staged": 3, "total": 8, "unstaged": 2, "untracked": 3},
        "files": [{"code": "MM", "path": "both"}, {"code": " M", "path": "changed"},
            {"code": "UU", "path": "clash"}, {"code": "R ", "path": "new \"name\"", "originalPath": "old name"},
            {"code": "M ", "path": "staged"}, {"code": "??", "path": "?? odd"},
            {"code": "??", "path": "latin\uFFFD"}, {"code": "??", "path": "line\nfeed"}]})"));
}

TEST_F(HostStandIn, CommitsComeNewestFirstAndNoMoreThanAsked) {
    sh(R"sh(repo r; cd r; git commit -q --allow-empty -m "$(printf 'two\n\nbody')"
        git cat-file commit HEAD | LC_ALL=C sed "s/^two/$(printf 'caf\351')/" > ../raw
        git update-ref HEAD "$(git hash-object -t commit -w ../raw)"; repo ../long; cd ../long
        for i in $(seq 210); do
            printf 'commit refs/heads/main\ncommitter A <a@b> %d +0000\ndata 1\nx\n' "$i"
        done | git fast-import --quiet --force)sh");
    const Json all = at("read_git_commits", "r");
    ASSERT_EQ(all.at("commits").size(), 2U);
    EXPECT_EQ(all.at("hasMore"), false);
    EXPECT_EQ(all.at("commits").at(0).at("subject"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(all.at("commits").at(1).at("subject"), "first");
    EXPECT_EQ(all.at("commits").at(1).at("authorEmail"), "ada@example.org");
    const std::pair<Json, std::size_t> cases[] = {{nullptr, 20}, {true, 1}, {1, 1},      {200, 200},
                                                  {201, 200},    {0, 200},  {false, 200}};
    for (const auto& [limit, count] : cases) {
        const Json some = result("read_git_commits", {{"path", "long"}, {"limit", limit}});
        EXPECT_EQ(some.at("commits").size(), count) << limit;
        EXPECT_EQ(some.at("hasMore"), true) << limit;
    }
}

TEST_F(HostStandIn, RemotesComeAsConfiguredAndFreeOfCredentials) {
    sh(R"sh(repo r; cd r; git remote add second git@example.org:ada/two.git
        git remote add origin https://ada:secret@example.org/ada/one.git
        git remote set-url --push origin ssh://git:secret@example.org/ada/one.git
        git config remote.a.b.url "$(printf 'https://x/\nfake\thttps://y (fetch)')")sh");
    EXPECT_EQ(at("read_git_remote", "r").dump(),
              R"({"remotes":[{"fetchURL":"git@example.org:ada/two.git","name":"second"},)"
              R"({"fetchURL":"https://example.org/ada/one.git","name":"origin",)"
              R"("pushURL":"ssh://git@example.org/ada/one.git"},)"
              R"x({"fetchURL":"https://x/\nfake\thttps://y (fetch)","name":"a.b"}]})x");
    const std::pair<const char*, const char*> cases[] = {
        {"https://token@example.org/a/b", "https://example.org/a/b"},
        {"https://user:p@ss@example.org/a/b", "https://example.org/a/b"},
        {"helper::https://user:token@example.org/a", "helper::https://example.org/a"},
    };
    for (const auto& [url, cleaned] : cases) EXPECT_EQ(withoutCredentials(url), cleaned);
    for (const char* url : {"https://example.org:8080/@scope/b", "https://[::1]:80/a/b@c", "https://", "",
                            "ssh://git@example.org/a/b", "git@example.org:a/b.git", "/srv/a@b/c.git"}) {
        EXPECT_EQ(withoutCredentials(url), url);
    }
}

TEST_F(HostStandIn, AFingerprintHoldsTheFirstCommitUnlessTheCloneIsShallow) {
    sh(R"sh(repo r; cd r; for i in $(seq 11); do git commit -q --allow-empty -m "$i"; done
        git rev-list HEAD > ../shas; git clone -q --depth 3 "file://$PWD" ../shallow)sh");
    std::istringstream lines(contentOf(base / "root/shas"));
    const Texts shas(std::istream_iterator<std::string>(lines), {});
    EXPECT_EQ(
        at("compute_repo_fingerprint", "r"),
        (Json{{"firstCommitSha", shas.back()}, {"recentShas", Texts(shas.begin(), shas.begin() + 10)}}));
    EXPECT_EQ(at("compute_repo_fingerprint", "shallow"),
              (Json{{"recentShas", Texts(shas.begin(), shas.begin() + 3)}}));
}

// MARK: the envelope

TEST_F(HostStandIn, AWrongRequestIsToldWhatIsWrong) {
    sh("repo r");
    for (const char* line : {"", "garbage", "null", "[]", "{}", R"({"tool":5})", R"({"tool":"x"} trailing)",
                             "{\"tool\":\"\xFF\"}", R"({"tool":"x","args":{"a":1e999}})"}) {
        EXPECT_EQ(reply(line).at("error").at("code"), "invalid_request") << line;
    }
    const std::tuple<const char*, Json, const char*, const char*> cases[] = {
        {"read_git_status", Json::object(), "invalid_params", "`path`"},
        {"read_git_status", {{"path", 5}}, "invalid_params", "`path`"},
        {"read_git_status", {{"path", nullptr}}, "invalid_params", "`path`"},
        {"read_git_status", "r", "invalid_params", "`args`"},
        {"read_git_commits", {{"path", "r"}, {"limit", "5"}}, "invalid_params", "`limit`"},
        {"read_git_commits", {{"path", "r"}, {"limit", -1}}, "invalid_params", "`limit`"},
        {"read_git_commits", {{"path", "r"}, {"limit", 2.5}}, "invalid_params", "`limit`"},
        {"resources/read", Json::object(), "invalid_params", "`uri`"},
        {"resources/read",
         {{"uri", "tidewell://settings"}},
         "not_supported",
         "tidewell://repositories/local"},
        {"git_push", nullptr, "not_supported", "list_local_repositories, "},
        {"LIST_LOCAL_REPOSITORIES", nullptr, "not_supported", "list_local_repositories, "},
    };
    for (const auto& [tool, args, code, mentioned] : cases) {
        const Json error = call(tool, args).at("error");
        EXPECT_EQ(error.at("code"), code) << tool << args;
        EXPECT_NE(error.dump().find(mentioned), std::string::npos) << error;
    }
}

// MARK: the program

class HostStandInProgram : public HostStandIn {
protected:
    std::unique_ptr<Process> start(Texts arguments) const {
        return std::make_unique<Process>(
            Process::Options{.arguments = std::move(arguments),
                             .environment = {{"PATH", ::getenv("PATH")}, {"TMPDIR", base / "tmp"}},
                             .program = HOST_STAND_IN_PATH,
                             .mayUseErrors = true});  // it prints there why it does not start
    }
    std::unique_ptr<Process> start() const {
        return start({"--root", base / "root", "--socket", socketPath});
    }
    /// A stand-in that listens.
    std::unique_ptr<Process> served() const {
        auto process = start();
        EXPECT_EQ(process->readLine(),
                  "HostStandIn serves " + (base / "root").string() + " at " + socketPath);
        return process;
    }
    void expectRefusal(const std::string& reason) const {
        const auto process = start();
        EXPECT_EQ(process->wait(), 1);
        EXPECT_NE(process->errors().find(reason), std::string::npos) << process->errors();
    }

    Descriptor connect() const { return Descriptor(test::socketAt(socketPath, ::connect)); }
    static void send(const Descriptor& client, std::string_view bytes) {
        test::HostConnection(client.get()).write(bytes);
    }
    static Json receive(const Descriptor& client) {
        return Json::parse(test::HostConnection(client.get()).readEnvelope(), nullptr, false);
    }
    std::string codeFor(std::string_view bytes) const {
        const Descriptor client = connect();
        send(client, bytes);
        return receive(client).at("error").at("code");
    }
    void expectServed() const {
        const Descriptor client = connect();
        send(client, "{\"tool\":\"list_local_repositories\",\"args\":{}}\nthe rest is ignored");
        EXPECT_EQ(receive(client).at("ok"), true);
    }

    const std::string socketPath = base / "s";
};

TEST_F(HostStandInProgram, EndsOnASignalAndLeavesNothing) {
    sh("repo r; mkfifo ../started");
    fakeGit(R"sh(case $* in *status*) echo >')sh" + (base / "started").string() +
            R"sh('; exec sleep 1000 ;; esac
                 exec /usr/bin/env PATH="${PATH#*:}" git "$@")sh");
    for (const int signal : {SIGTERM, SIGINT}) {
        const auto standIn = served();
        const Descriptor silent = connect();
        const Descriptor asking = connect();
        send(asking, "{\"tool\":\"read_git_status\",\"args\":{\"path\":\"r\"}}\n");
        contentOf(base / "started");
        EXPECT_FALSE(fs::is_empty(base / "tmp"));
        ::kill(standIn->id(), signal);
        EXPECT_EQ(standIn->wait(), 0);
        EXPECT_EQ(receive(asking).at("error").at("code"), "stopping");
        EXPECT_FALSE(fs::exists(socketPath));
        EXPECT_TRUE(fs::is_empty(base / "tmp"));
    }
}

TEST_F(HostStandInProgram, TakesOverASocketOnlyWhenNobodyServesIt) {
    {
        const auto first = served();
        expectRefusal("already served");
        expectServed();
        ::kill(first->id(), SIGKILL);
        first->wait();
    }
    ASSERT_TRUE(fs::is_socket(socketPath)) << "left behind";
    const auto second = served();
    expectServed();
}

TEST_F(HostStandInProgram, LeavesAloneWhatIsNotASocketOfItsKind) {
    std::ofstream(socketPath) << "precious";
    expectRefusal("not a socket");
    EXPECT_EQ(contentOf(socketPath), "precious");
    fs::remove(socketPath);
    const Descriptor otherKind(test::socketAt(socketPath, ::bind, SOCK_DGRAM));
    expectRefusal("already served");
    EXPECT_TRUE(fs::remove(socketPath));
    fs::create_symlink(base / "elsewhere", socketPath);
    expectRefusal("not a socket");
}

TEST_F(HostStandInProgram, ExplainsAWrongCommandLine) {
    const std::string root = base.string();
    constexpr std::size_t most = sizeof(sockaddr_un::sun_path) - 1;
    const std::string longest = root + "/" + std::string(most - root.size() - 1, 'x');
    const std::tuple<Texts, int, const char*> cases[] = {
        {{"--root", root}, 2, "--socket is missing"},
        {{"--socket", socketPath}, 2, "--root is missing"},
        {{"--root"}, 2, "--root needs a value"},
        {{"--what"}, 2, "unknown argument --what"},
        {{"--root", root + "/missing", "--socket", socketPath}, 1, "cannot serve"},
        {{"--root", root, "--socket", root + "/missing/s"}, 1, "cannot create the socket"},
        {{"--root", root, "--socket", longest + "x"}, 1, "too long"},
        {{"--help"}, 0, ""},
    };
    for (const auto& [arguments, status, reason] : cases) {
        const auto process = start(arguments);
        EXPECT_EQ(process->wait(), status);
        EXPECT_NE(process->errors().find(reason), std::string::npos) << process->errors();
    }
    EXPECT_TRUE(start({"--root", root, "--socket", longest})->readLine().has_value());
}

TEST_F(HostStandInProgram, SurvivesEveryKindOfClient) {
    const auto standIn = served();
    const Descriptor silent = connect();
    const Descriptor halfway = connect();
    struct stat facts {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600U) << "for its user alone";
    send(halfway, "{\"tool\":");
    { connect(); }
    { send(connect(), "{\"tool\":\"list_local_repositories\"}\n"); }  // gone before the reply
    EXPECT_EQ(codeFor("garbage\n"), "invalid_request");
    EXPECT_EQ(codeFor(std::string(maximumLineBytes / 2, '[') + "\n"), "invalid_request");
    const std::string padded = R"({"tool":"nope"})" + std::string(maximumLineBytes - 15, ' ');
    EXPECT_EQ(codeFor(padded + "\n"), "not_supported") << "a line at the limit is read";
    EXPECT_EQ(codeFor(padded + " \n"), "invalid_request") << "one byte past it is not";
    const Descriptor unended = connect();
    send(unended, "{\"tool\":\"nope\"}");
    ::shutdown(unended.get(), SHUT_WR);
    EXPECT_EQ(receive(unended).at("error").at("code"), "invalid_request");
    send(halfway, "\"nope\"}\n");
    EXPECT_EQ(receive(halfway).at("error").at("code"), "not_supported") << "a line may arrive in pieces";
}

TEST_F(HostStandInProgram, AClientTooManyWaitsUntilAnotherIsDone) {
    const auto standIn = served();
    std::vector<Descriptor> clients;
    for (std::size_t count = 0; count <= maximumExchanges; ++count) {
        clients.push_back(connect());
        if (count > 0) send(clients.back(), "{}\n");
    }
    for (std::size_t count = 1; count <= maximumExchanges; ++count) {
        EXPECT_EQ(receive(clients[count]).at("error").at("code"), "invalid_request");
    }
}

}  // namespace
}  // namespace tidewell::standin
