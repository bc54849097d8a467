// The stand-in host app, against real repositories in a temporary folder: its tools through the library, its
// socket through the real program.

#include "HostStandIn/GitCommand.hpp"
#include "HostStandIn/RemoteURL.hpp"
#include "HostStandIn/Repository.hpp"
#include "HostStandIn/Server.hpp"
#include "HostStandIn/Tools.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tidewell::standin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// MARK: fixture

/// A temporary folder; what the stand-in serves is its subfolder "root", and "outside" lies beside it.
class HostStandIn : public testing::Test {
protected:
    HostStandIn() {
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        (void)std::signal(SIGPIPE, SIG_IGN);  // the tests write to a program that may hang up on them
        std::string pattern = (fs::temp_directory_path() / "standin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = fs::canonical(pattern);
        fs::create_directories(base / "root");
        fs::create_directories(base / "outside");
    }
    ~HostStandIn() override {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    /// Runs a shell script in the root folder. `repo NAME` makes a repository with one commit.
    void sh(const std::string& script) const {
        const std::string prelude =
            "exec >/dev/null 2>&1; set -e; cd '" + (base / "root").string() +
            "'\n"
            "git() { command git -c user.name=Ada -c user.email=ada@example.org -c init.defaultBranch=main "
            "-c core.fsync=none -c init.templateDir= "
            "-c protocol.file.allow=always \"$@\"; }\n"
            "repo() { git init -q \"$1\"; echo one > \"$1/file\"; git -C \"$1\" add file; "
            "git -C \"$1\" commit -qm first; }\n";
        ASSERT_EQ(std::system((prelude + script).c_str()), 0) << script;
    }

    Json reply(const std::string& line) const {
        const Root root(base / "root");
        const std::string text = replyTo(line, root, stop);
        EXPECT_TRUE(text.ends_with('\n'));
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
    std::string errorCode(const std::string& tool, const Json& args) const {
        const Json answer = call(tool, args);
        return answer.at("ok") == false ? answer.at("error").at("code").get<std::string>()
                                        : "none: " + answer.dump();
    }
    std::vector<std::string> ids(const Json& list) const {
        std::vector<std::string> found;
        for (const Json& entry : list) found.push_back(entry.at("repoId"));
        return found;
    }

    fs::path base;
    StopSignal stop;
};

using Texts = std::vector<std::string>;

Json named(const Json& list, const std::string& name, const char* key = "name") {
    for (const Json& entry : list) {
        if (entry.at(key) == name) return entry;
    }
    ADD_FAILURE() << name << " is not in " << list;
    return Json::object();
}

std::string contentOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

struct PathTool {
    const char *tool, *argument;
};
constexpr PathTool pathTools[] = {
    {"get_repository", "repoId"},          {"get_repository_status", "repoId"},
    {"search_local_projects", "rootPath"}, {"scan_folder_for_git_repos", "rootPath"},
    {"inspect_local_git_repo", "path"},    {"read_git_remote", "path"},
    {"read_git_branches", "path"},         {"read_git_commits", "path"},
    {"read_git_status", "path"},           {"compute_repo_fingerprint", "path"},
    {"infer_project_metadata", "path"},
};

// MARK: finding

TEST_F(HostStandIn, ListsRepositoriesSortedByPathWithTheirRemote) {
    sh("repo zebra; repo deep/er/apple; repo 'with blank'\n"
       "git -C zebra remote add origin https://ada:secret@example.org/ada/zebra.git");
    const Json list = result("list_local_repositories", Json::object());
    EXPECT_EQ(ids(list.at("repositories")), (Texts{"deep/er/apple", "with blank", "zebra"}));
    EXPECT_EQ(list.at("complete"), true);
    const Json zebra = list.at("repositories").at(2);
    EXPECT_EQ(zebra.at("remoteURL"), "https://example.org/ada/zebra.git");
    EXPECT_EQ(zebra.at("name"), "zebra");
    EXPECT_EQ(zebra.at("branch"), "main");
    EXPECT_EQ(zebra.at("path"), (base / "root/zebra").string());
    EXPECT_FALSE(list.at("repositories").at(0).contains("remoteURL"));
    EXPECT_EQ(result("resources/read", {{"uri", "tidewell://repositories/local"}}), list);
    EXPECT_EQ(result("list_local_repositories", nullptr), list) << "null stands for no arguments";
}

TEST_F(HostStandIn, FindsTheRootItselfAndWhatLiesBelowIt) {
    sh("repo .; repo inner; repo inner/innermost");
    EXPECT_EQ(ids(result("list_local_repositories", {}).at("repositories")), (Texts{".", "inner"}));
    EXPECT_EQ(result("get_repository", {{"repoId", "."}}).at("local").at("branch"), "main");
}

TEST_F(HostStandIn, ScansAsDeepAsAskedAndTakesTrueForOne) {
    sh("repo a; repo 1/b; repo 1/2/c; repo 1/2/3/4/e; repo 1/2/3/4/5/f; repo node_modules/x\n"
       "ln -s 1 link; ln -s ../outside out; mkdir g; mkfifo g/.git; mkdir -p empty/.git; git init -q --bare "
       "bare.git");
    const struct {
        Json depth;
        Texts found;
    } cases[] = {
        {nullptr, {"1/2/c", "1/b", "a"}},
        {false, {}},
        {0, {}},
        {true, {"a"}},
        {1, {"a"}},
        {2, {"1/b", "a"}},
        {5, {"1/2/3/4/e", "1/2/c", "1/b", "a"}},
        {std::uint64_t{18446744073709551615U}, {"1/2/3/4/5/f", "1/2/3/4/e", "1/2/c", "1/b", "a"}},
    };
    for (const auto& [depth, found] : cases) {
        const Json scan = result("scan_folder_for_git_repos", {{"rootPath", "."}, {"maxDepth", depth}});
        EXPECT_EQ(ids(scan.at("repositories")), found) << depth;
    }
    EXPECT_EQ(ids(result("scan_folder_for_git_repos", {{"rootPath", "1/2"}}).at("repositories")),
              (Texts{"1/2/3/4/5/f", "1/2/3/4/e", "1/2/c"}));
}

TEST_F(HostStandIn, AScanThatIsCutShortSaysSo) {
    for (std::size_t number = 0; number <= maximumRepositories; ++number) {
        fs::create_directory(base / "root" / std::to_string(number));
        std::ofstream(base / "root" / std::to_string(number) / ".git") << "gitdir: ../elsewhere\n";
    }
    const auto scan = [&] { return result("scan_folder_for_git_repos", {{"rootPath", "."}}); };
    EXPECT_EQ(scan().at("repositories").size(), maximumRepositories);
    EXPECT_EQ(scan().at("complete"), false);
    fs::remove_all(base / "root/0");
    EXPECT_EQ(scan().at("repositories").size(), maximumRepositories);
    EXPECT_EQ(scan().at("complete"), true);
}

TEST_F(HostStandIn, SearchesNamesPathsAndRemotesWithoutRegardToCase) {
    sh("repo work/Alpha; repo work/beta; git -C work/beta remote add origin git@example.org:ada/Gamma.git");
    const struct {
        const char* query;
        Texts found;
    } cases[] = {
        {"ALPHA", {"work/Alpha"}}, {"gamma", {"work/beta"}}, {"", {"work/Alpha", "work/beta"}}, {"nope", {}}};
    for (const auto& [query, found] : cases) {
        const Json search = result("search_local_projects", {{"rootPath", "work"}, {"query", query}});
        EXPECT_EQ(ids(search.at("projects")), found) << query;
    }
}

TEST_F(HostStandIn, ABrokenRepositorySaysSoAndDoesNotSpoilTheList) {
    sh("repo good; git init -q broken; echo nonsense > broken/.git/HEAD");
    const Json list = result("list_local_repositories", {}).at("repositories");
    EXPECT_EQ(named(list, "broken").at("problem").at("code"), "git_failed");
    EXPECT_FALSE(named(list, "good").contains("problem"));
    EXPECT_EQ(errorCode("read_git_status", {{"path", "broken"}}), "git_failed");
}

// MARK: staying inside

TEST_F(HostStandIn, NoToolLeavesTheRoot) {
    sh("repo ../outside/secret; repo inside; ln -s ../outside/secret link; ln -s loop loop; touch plain\n"
       "mkdir ../root-sibling; ln -s ../../outside inside/up");
    const std::string outside = (base / "outside/secret").string();
    const struct {
        std::string path;
        Texts allowed;
    } cases[] = {
        {"..", {"outside_root"}},
        {"../outside/secret", {"outside_root"}},
        {"inside/../../outside/secret", {"outside_root"}},
        {"missing/../../outside/secret", {"outside_root"}},
        {"../outside/missing", {"outside_root"}},
        {"../root-sibling", {"outside_root"}},
        {outside, {"outside_root"}},
        {"/", {"outside_root"}},
        {"/etc", {"outside_root"}},
        {"link", {"outside_root"}},
        {"link/..", {"outside_root"}},
        {"inside/up/secret", {"outside_root"}},
        {"loop", {"not_found"}},
        {"missing", {"not_found"}},
        {"--upload-pack=touch canary", {"not_found"}},
        {"-h", {"not_found"}},
        {"plain", {"not_found"}},
        {"~", {"not_found"}},
        {"", {"invalid_params"}},
        {std::string("inside\0/x", 9), {"invalid_params"}},
    };
    for (const PathTool& row : pathTools) {
        for (const auto& [path, allowed] : cases) {
            EXPECT_EQ(errorCode(row.tool, {{row.argument, path}}), allowed.front())
                << row.tool << ' ' << path;
        }
    }
}

TEST_F(HostStandIn, ARepositoryMayBeNamedLikeAnOption) {
    sh("repo ./--upload-pack=x; repo ./-h; repo 'a\"b'; repo \"$(printf 'new\\nline')\"");
    for (const char* name : {"--upload-pack=x", "-h", "a\"b", "new\nline"}) {
        EXPECT_EQ(result("read_git_commits", {{"path", name}}).at("commits").size(), 1U) << name;
        EXPECT_EQ(result("get_repository", {{"repoId", name}}).at("repoId"), name);
    }
    EXPECT_EQ(result("list_local_repositories", {}).at("repositories").size(), 4U);
}

TEST_F(HostStandIn, ARepositoryWhoseDataLiesOutsideIsRefused) {
    sh(R"sh(repo ../outside/real; real="$PWD/../outside/real/.git"; mkdir file link common
        echo "gitdir: $real" > file/.git
        ln -s ../../outside/real/.git link/.git
        mkdir common/.git; cp "$real/HEAD" common/.git/; echo "$real" > common/.git/commondir
        repo objects; rm -r objects/.git/objects; ln -s "$real/objects" objects/.git/objects
        repo pack; rm -r pack/.git/objects/pack; ln -s "$real/objects/pack" pack/.git/objects/pack
        repo refs; rm -r refs/.git/refs; ln -s "$real/refs" refs/.git/refs
        repo borrowing; echo "$real/objects" > borrowing/.git/objects/info/alternates)sh");
    for (const char* path : {"file", "link", "common", "objects", "pack", "refs", "borrowing"}) {
        EXPECT_EQ(errorCode("read_git_commits", {{"path", path}}), "outside_root") << path;
    }
}

TEST_F(HostStandIn, ARepositoryMayBorrowFromOneBelowTheRoot) {
    sh("repo lender; git clone -q --shared lender borrower");
    EXPECT_EQ(result("read_git_commits", {{"path", "borrower"}}).at("commits").size(), 1U);
}

TEST_F(HostStandIn, AnIncludedFileIsNotQuoted) {
    sh(R"sh(repo r; repo ../outside/o; git -C ../outside/o remote add origin https://example.org/private/one
        git -C r config include.path "$PWD/../outside/o/.git/config")sh");
    EXPECT_EQ(result("read_git_remote", {{"path", "r"}}).at("remotes"), Json::array());
}

TEST_F(HostStandIn, AWorkTreeSettingLeadsNowhere) {
    sh("repo r; touch ../outside/treasure; git -C r config core.worktree \"$PWD/../outside\"");
    const Json status = result("read_git_status", {{"path", "r"}});
    EXPECT_EQ(status.at("counts").at("total"), 0) << status;
}

TEST_F(HostStandIn, OnlyTheTopOfACheckoutCounts) {
    sh("repo r; mkdir r/sub; git init -q --bare bare.git");
    EXPECT_EQ(errorCode("read_git_status", {{"path", "r/sub"}}), "not_a_repository");
    EXPECT_EQ(errorCode("read_git_status", {{"path", "bare.git"}}), "not_a_repository");
    EXPECT_EQ(errorCode("read_git_status", {{"path", "r/.git"}}), "not_a_repository");
}

TEST_F(HostStandIn, ADamagedRepositoryIsNotMistakenForTheOneAroundIt) {
    sh("repo .; mkdir -p hole/.git; echo 'ref: refs/heads/main' > hole/.git/HEAD");
    EXPECT_EQ(errorCode("read_git_commits", {{"path", "hole"}}), "git_failed");
}

TEST_F(HostStandIn, TheCallersGitVariablesDoNotMislead) {
    sh("repo a; repo b; git -C a commit -q --allow-empty -m second");
    ::setenv("GIT_DIR", (base / "root/b/.git").c_str(), 1);
    ::setenv("GIT_OBJECT_DIRECTORY", (base / "root/b/.git/objects").c_str(), 1);
    const Json answer = call("read_git_commits", {{"path", "a"}});
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_OBJECT_DIRECTORY");
    ASSERT_EQ(answer.at("ok"), true) << answer;
    EXPECT_EQ(answer.at("result").at("commits").size(), 2U);
}

TEST_F(HostStandIn, ReadmesBehindLinksAndFifosStayUnread) {
    sh("echo '# Secret' > ../outside/README.md\n"
       "repo linked; ln -s ../../outside/README.md linked/README.md; repo fifo; mkfifo fifo/README.md\n"
       "repo fine; mkdir fine/docs; echo '# Fine' > fine/docs/it.md; ln -s docs/it.md fine/README.md");
    EXPECT_FALSE(result("compute_repo_fingerprint", {{"path", "linked"}}).contains("readmeTitle"));
    EXPECT_FALSE(result("compute_repo_fingerprint", {{"path", "fifo"}}).contains("readmeTitle"));
    EXPECT_EQ(result("compute_repo_fingerprint", {{"path", "fine"}}).at("readmeTitle"), "Fine");
}

// MARK: hostile repositories

TEST_F(HostStandIn, NoProgramNamedByARepositoryRuns) {
    const fs::path canary = base / "canary";
    std::ofstream(base / "evil") << "#!/bin/sh\ntouch '" << canary.string() << "'\ncat\n";
    fs::permissions(base / "evil", fs::perms::owner_all);
    const struct {
        const char *trap, *setTrap, *spring;
    } cases[] = {
        {"fsmonitor", "git config core.fsmonitor $evil", "git status"},
        {"clean filter", "git config filter.e=v.clean $evil; git config filter.e=v.required true",
         "git status"},
        {"filter process", "git config filter.e=v.process $evil", "git status"},
        {"signature check", "git config log.showSignature true; git config gpg.program $evil", "git log"},
        {"hook", "git config core.hooksPath $PWD/.git/x; mkdir .git/x; cp $evil .git/x/post-index-change",
         "git status"},
        {"submodule", "git -C lib config core.fsmonitor $evil", "git status"},
        {"external diff", "git config diff.external $evil", "git diff"},
        {"textconv", "git config diff.d.textconv $evil", "git log -p"},
        {"alias", "git config alias.st !$evil; git config alias.status !$evil", "git st"},
    };
    sh(R"sh(repo lib; repo model; cd model; echo 'file filter=e=v diff=d' > .gitattributes
        git add .; git commit -qm second; git submodule add -q "$PWD/../lib" lib; git commit -qm third
        signature='gpgsig -----BEGIN PGP SIGNATURE-----\n \n x\n -----END PGP SIGNATURE-----'
        git cat-file commit HEAD | sed "/^committer/a $signature" > ../signed
        git update-ref refs/heads/main "$(git hash-object -t commit -w ../signed)"
        echo two > file; echo two > lib/file)sh");
    for (const auto& [trap, setTrap, spring] : cases) {
        SCOPED_TRACE(trap);
        const std::string evil = "evil='" + (base / "evil").string() + "'; ";
        sh(evil + "rm -rf victim copy; cp -R model victim; cd victim; " + setTrap);
        sh("cp -R victim copy; cd copy; " + std::string(spring) + " || true");
        EXPECT_TRUE(fs::remove(canary)) << "the trap itself must work";
        const std::string index = contentOf(base / "root/victim/.git/index");
        for (const PathTool& row : pathTools) {
            EXPECT_EQ(call(row.tool, {{row.argument, "victim"}}).at("ok"), true) << row.tool;
            EXPECT_FALSE(fs::remove(canary)) << row.tool;
        }
        EXPECT_EQ(contentOf(base / "root/victim/.git/index"), index) << "reading changes nothing on disk";
        const Json status = result("read_git_status", {{"path", "victim"}});
        EXPECT_EQ(status.at("files"), Json::array({{{"code", " M"}, {"path", "file"}}}));
    }
}

TEST_F(HostStandIn, WhatAPartialCloneLacksIsNotFetched) {
    const fs::path canary = base / "canary";
    std::ofstream(base / "evil") << "#!/bin/sh\ntouch '" << canary.string() << "'\n";
    fs::permissions(base / "evil", fs::perms::owner_all);
    sh(R"sh(repo full; git -C full commit -q --allow-empty -m second; git clone -q full part; cd part
        git config core.repositoryFormatVersion 1; git config extensions.partialClone origin
        git config remote.origin.promisor true; git config remote.origin.uploadpack "$PWD/../../evil"
        first=$(git rev-parse HEAD~1 | sed 's,^..,&/,'); rm -f .git/objects/$first
        cp -R ../part ../copy)sh");
    sh("cd copy; git log || true");
    ASSERT_TRUE(fs::remove(canary)) << "the trap itself must work";
    EXPECT_EQ(errorCode("read_git_commits", {{"path", "part"}}), "git_failed");
    EXPECT_FALSE(fs::exists(canary));
}

/// With a program of ours in git's place.
class FakeGit : public HostStandIn {
protected:
    FakeGit() : path_(::getenv("PATH")) { fs::create_directories(base / "bin"); }
    ~FakeGit() override { ::setenv("PATH", path_.c_str(), 1); }

    /// The code of the error that a git with this script as its body leads to.
    std::string errorOf(const std::string& script, std::chrono::milliseconds limit) {
        std::ofstream(base / "bin/git") << "#!/bin/sh\n" << script << '\n';
        fs::permissions(base / "bin/git", fs::perms::owner_all);
        ::setenv("PATH", ((base / "bin").string() + ":" + path_).c_str(), 1);
        const Root root(base / "root");
        try {
            runGit({root, stop, Clock::now() + limit}, base / "root", {"status"});
        } catch (const HostError& error) {
            return error.code();
        }
        return "none";
    }

private:
    std::string path_;
};

TEST_F(FakeGit, ThatHangsIsStoppedWithItsChildren) {
    const fs::path late = base / "late";
    const auto start = Clock::now();
    EXPECT_EQ(errorOf("(sleep 1; touch '" + late.string() + "') & wait", 200ms), "timeout");
    EXPECT_EQ(errorOf("exec >&- 2>&-; sleep 5", 200ms), "timeout");
    EXPECT_LT(Clock::now() - start, 900ms);
    std::this_thread::sleep_until(start + 1500ms);
    EXPECT_FALSE(fs::exists(late));
}

TEST_F(FakeGit, ThatNeverStopsTalkingIsCutOff) {
    EXPECT_EQ(errorOf("exec yes", 10s), "git_failed");
    EXPECT_EQ(errorOf("yes >&2", 300ms), "timeout");
}

TEST_F(FakeGit, IsLetGoWhenTheStandInStops) {
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        stop.raise();
    });
    const auto start = Clock::now();
    EXPECT_EQ(errorOf("exec sleep 5", 10s), "stopping");
    EXPECT_LT(Clock::now() - start, 2s);
    later.join();
}

// MARK: what the tools tell

TEST_F(HostStandIn, ARepositoryWithoutCommitsIsDescribedAsFarAsItGoes) {
    sh("git init -q fresh");
    const Json inspected = result("inspect_local_git_repo", {{"path", "fresh"}});
    EXPECT_EQ(inspected.at("branch"), "main");
    for (const char* key : {"headSha", "lastCommit"}) EXPECT_FALSE(inspected.contains(key)) << key;
    EXPECT_EQ(inspected.at("remotes"), Json::array());
    EXPECT_EQ(result("read_git_commits", {{"path", "fresh"}}).at("commits"), Json::array());
    EXPECT_EQ(result("read_git_branches", {{"path", "fresh"}}).at("branches"), Json::array());
    EXPECT_EQ(result("compute_repo_fingerprint", {{"path", "fresh"}}), (Json{{"recentShas", Json::array()}}));
}

TEST_F(HostStandIn, ADetachedHeadHasNoBranch) {
    sh("repo r; git -C r checkout -q --detach");
    const Json local = result("get_repository", {{"repoId", "r"}}).at("local");
    EXPECT_EQ(local.at("detached"), true);
    EXPECT_FALSE(local.contains("branch"));
    EXPECT_EQ(local.at("lastCommit").at("subject"), "first");
}

TEST_F(HostStandIn, LinkedWorktreesAnswerForTheirOwnBranch) {
    sh("repo r; git -C r worktree add -q ../tree -b side; echo new > tree/new");
    const Json tree = result("get_repository_status", {{"repoId", "tree"}});
    EXPECT_EQ(tree.at("snapshot").at("branch"), "side");
    EXPECT_EQ(tree.at("snapshot").at("counts").at("untracked"), 1);
    EXPECT_EQ(ids(result("list_local_repositories", {}).at("repositories")), (Texts{"r", "tree"}));
}

TEST_F(HostStandIn, BranchesCarryTheirUpstreamAndTheDistanceToIt) {
    sh(R"sh(repo up; git clone -q up r; cd r
        git commit -q --allow-empty -m mine; git branch level origin/main; git branch alone
        git branch side origin/main; git -C ../up commit -q --allow-empty -m theirs; git fetch -q
        git branch -u origin/main level; git update-ref refs/heads/level origin/main
        git -C ../up branch doomed; git fetch -q; git branch orphan origin/doomed
        git -C ../up branch -D doomed; git fetch -qp)sh");
    const Json answer = result("read_git_branches", {{"path", "r"}});
    EXPECT_EQ(answer.at("currentBranch"), "main");
    const Json branches = answer.at("branches");
    const auto position = [&](const char* name) {
        const Json branch = named(branches, name);
        return Json{branch.value("upstream", "-"), branch.value("ahead", -1), branch.value("behind", -1),
                    branch.value("upstreamGone", false), branch.at("current")}
            .dump();
    };
    EXPECT_EQ(position("main"), R"(["origin/main",1,1,false,true])");
    EXPECT_EQ(position("level"), R"(["origin/main",0,0,false,false])");
    EXPECT_EQ(position("side"), R"(["origin/main",0,1,false,false])");
    EXPECT_EQ(position("alone"), R"(["-",-1,-1,false,false])");
    EXPECT_EQ(position("orphan"), R"(["origin/doomed",-1,-1,true,false])");
    const Json sync = result("get_repository_status", {{"repoId", "r"}}).at("syncState");
    EXPECT_EQ(sync, (Json{{"hasUpstream", true}, {"upstream", "origin/main"}, {"ahead", 1}, {"behind", 1}}));
}

TEST_F(HostStandIn, StatusNamesEveryKindOfChange) {
    sh(R"sh(repo r; cd r
        for f in staged changed both 'old name' clash; do seq 9 > "$f"; echo "$f" >> "$f"; done
        git add .; git commit -qm second; git checkout -qb other; echo a > clash; git commit -qam a
        git checkout -q main; echo b > clash; git commit -qam b; git merge -q other || true
        echo x >> staged; echo x >> both; git add staged both; echo y >> both; echo y >> changed
        git mv 'old name' 'new "name"'; touch "$(printf 'line\nfeed')" "$(printf 'latin\351')" '?? odd')sh");
    const Json status = result("read_git_status", {{"path", "r"}});
    const Json files = status.at("files");
    const auto code = [&](const char* path) { return named(files, path, "path").at("code"); };
    EXPECT_EQ(code("staged"), "M ");
    EXPECT_EQ(code("changed"), " M");
    EXPECT_EQ(code("both"), "MM");
    EXPECT_EQ(code("clash"), "UU");
    EXPECT_EQ(code("new \"name\""), "R ");
    EXPECT_EQ(named(files, "new \"name\"", "path").at("originalPath"), "old name");
    for (const char* path : {"line\nfeed", "latin\xEF\xBF\xBD", "?? odd"}) EXPECT_EQ(code(path), "??");
    EXPECT_EQ(status.at("counts"), (Json{{"clean", false},
                                         {"staged", 3},
                                         {"unstaged", 2},
                                         {"untracked", 3},
                                         {"conflicted", 1},
                                         {"total", 8}}));
    EXPECT_EQ(status.at("complete"), true);
}

TEST_F(HostStandIn, CommitsComeNewestFirstAndNoMoreThanAsked) {
    sh(R"sh(repo r; cd r; git commit -q --allow-empty -m "$(printf 'two\n\nbody')"
        git cat-file commit HEAD | LC_ALL=C sed "s/^two/$(printf 'caf\351')/" > ../raw
        git update-ref HEAD "$(git hash-object -t commit -w ../raw)"; repo long; cd long
        for i in $(seq 210); do
            printf 'commit refs/heads/main\ncommitter A <a@b> %d +0000\ndata 1\nx\n' "$i"
        done | git fast-import --quiet --force)sh");
    const Json all = result("read_git_commits", {{"path", "r"}});
    ASSERT_EQ(all.at("commits").size(), 2U);
    EXPECT_EQ(all.at("hasMore"), false);
    EXPECT_EQ(all.at("commits").at(0).at("subject"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(all.at("commits").at(1).at("subject"), "first");
    EXPECT_EQ(all.at("commits").at(1).at("authorName"), "Ada");
    EXPECT_EQ(all.at("commits").at(1).at("authorEmail"), "ada@example.org");
    const struct {
        Json limit;
        std::size_t count;
    } cases[] = {{nullptr, 20}, {true, 1}, {1, 1}, {200, 200}, {201, 200}, {0, 200}, {false, 200}};
    for (const auto& [limit, count] : cases) {
        const Json some = result("read_git_commits", {{"path", "r/long"}, {"limit", limit}});
        EXPECT_EQ(some.at("commits").size(), count) << limit;
        EXPECT_EQ(some.at("hasMore"), true) << limit;
    }
}

TEST_F(HostStandIn, RemotesAreParsedAndFreeOfCredentials) {
    sh(R"sh(repo r; cd r; git remote add second git@example.org:ada/two.git
        git remote add origin https://ada:secret@example.org/ada/one.git
        git remote set-url --push origin ssh://git:secret@example.org/ada/one.git
        git config remote.nl.url "$(printf 'https://x/\nfake\thttps://y (fetch)')")sh");
    const Json remotes = result("read_git_remote", {{"path", "r"}}).at("remotes");
    ASSERT_EQ(remotes.size(), 3U);
    EXPECT_EQ(named(remotes, "origin"), (Json{{"name", "origin"},
                                              {"fetchURL", "https://example.org/ada/one.git"},
                                              {"pushURL", "ssh://git@example.org/ada/one.git"},
                                              {"ownerRepo", "ada/one"}}));
    EXPECT_EQ(named(remotes, "second").at("pushURL"), "git@example.org:ada/two.git");
    EXPECT_EQ(call("inspect_local_git_repo", {{"path", "r"}}).dump().find("secret"), std::string::npos);
}

TEST(RemoteURL, LosesItsCredentialsAndNothingElse) {
    const struct {
        const char *url, *cleaned;
    } cases[] = {
        {"https://user:token@example.org/a/b.git", "https://example.org/a/b.git"},
        {"https://token@example.org/a/b", "https://example.org/a/b"},
        {"https://user:p@ss@example.org/a/b", "https://example.org/a/b"},
        {"https://user:pa/ss@example.org/a/b", "https://example.org/a/b"},
        {"https://user:p#ss@example.org/a/b", "https://example.org/a/b"},
        {"https://example.org:8080/@scope/b", "https://example.org:8080/@scope/b"},
        {"https://[::1]:80/a/b@c", "https://[::1]:80/a/b@c"},
        {"ssh://git:secret@example.org:22/a/b", "ssh://git@example.org:22/a/b"},
        {"ssh://git@example.org/a/b", "ssh://git@example.org/a/b"},
        {"helper::https://user:token@example.org/a", "helper::https://example.org/a"},
        {"git@example.org:a/b.git", "git@example.org:a/b.git"},
        {"/srv/a@b/c.git", "/srv/a@b/c.git"},
        {"https://", "https://"},
        {"", ""},
    };
    for (const auto& [url, cleaned] : cases) EXPECT_EQ(withoutCredentials(url), cleaned) << url;
}

TEST(RemoteURL, NamesOwnerAndRepositoryWhenItHasExactlyThese) {
    const struct {
        const char *url, *pair;
    } cases[] = {
        {"https://example.org/ada/one.git", "ada/one"},
        {"https://example.org/ada/one/", "ada/one"},
        {"git@example.org:ada/one.git", "ada/one"},
        {"ssh://git@example.org:22/ada/one", "ada/one"},
        {"https://example.org/one", ""},
        {"https://example.org/a/b/c", ""},
        {"/home/ada/one", ""},
        {"../ada/one", ""},
        {"file:///ada/one", ""},
        {"https://example.org", ""},
        {"https://example.org//", ""},
        {"", ""},
    };
    for (const auto& [url, pair] : cases) EXPECT_EQ(ownerAndRepository(url).value_or(""), pair) << url;
}

TEST_F(HostStandIn, AFingerprintHoldsWhatTheRepositoryKnows) {
    sh(R"sh(repo r; cd r; git remote add origin git@example.org:ada/one.git
        echo '{"name":"pkg"}' > package.json
        printf '[![badge](x)](y)\n```\n# no title\n```\n\n# The Title\n' > README.md
        for i in 1 2 3 4 5 6 7 8 9 10 11; do git commit -q --allow-empty -m $i; done
        git rev-list HEAD > ../shas
        git clone -q --depth 3 "file://$PWD" ../shallow)sh");
    std::istringstream lines(contentOf(base / "root/shas"));
    const Texts shas(std::istream_iterator<std::string>(lines), {});
    EXPECT_EQ(result("compute_repo_fingerprint", {{"path", "r"}}),
              (Json{{"firstCommitSha", shas.back()},
                    {"recentShas", Texts(shas.begin(), shas.begin() + 10)},
                    {"remoteOwnerRepo", "ada/one"},
                    {"pkgName", "pkg"},
                    {"readmeTitle", "The Title"}}));
    EXPECT_FALSE(result("compute_repo_fingerprint", {{"path", "shallow"}}).contains("firstCommitSha"));
}

TEST_F(HostStandIn, MetadataRestsOnFilesAndIsLeftOutWithoutThem) {
    sh(R"sh(mkdir rust node go nothing broken
        printf '[lib]\nname="no"\n[package]\nname = "crate"\n' > rust/Cargo.toml
        printf 'Title\n=====\n\nFirst line\nsecond.\n\nMore.\n' > rust/README.md
        echo '{"name":"app","description":"Does it.","dependencies":{"vue":""},"bin":""}' > node/package.json
        touch node/tsconfig.json; echo 'module example.org/m' > go/go.mod
        echo '{"name":' > broken/package.json)sh");
    EXPECT_EQ(result("infer_project_metadata", {{"path", "rust"}}),
              (Json{{"name", "crate"},
                    {"type", "rust"},
                    {"stack", {"Rust"}},
                    {"summary", "First line second."},
                    {"evidence", {"Cargo.toml", "README.md"}}}));
    const Json node = result("infer_project_metadata", {{"path", "node"}});
    EXPECT_EQ(node.at("summary"), "Does it.");
    EXPECT_EQ(node.at("stack"), (Json{"JavaScript", "TypeScript", "Vue"}));
    EXPECT_EQ(node.at("category"), "command-line tool");
    EXPECT_EQ(result("infer_project_metadata", {{"path", "go"}}).at("name"), "example.org/m");
    EXPECT_EQ(result("infer_project_metadata", {{"path", "broken"}}).at("name"), "broken");
    EXPECT_EQ(result("infer_project_metadata", {{"path", "nothing"}}),
              (Json{{"name", "nothing"}, {"stack", Json::array()}, {"evidence", Json::array()}}));
}

// MARK: the envelope

TEST_F(HostStandIn, AnUnreadableLineIsAnInvalidRequest) {
    for (const char* line :
         {"", "garbage", "null", "[]", "\"tool\"", "{}", R"({"tool":5})", R"({"tool":null,"args":{}})",
          R"({"tool":"x"} trailing)", "{\"tool\":\"\xFF\"}", R"({"tool":"x","args":{"a":1e999}})"}) {
        EXPECT_EQ(reply(line).at("error").at("code"), "invalid_request") << line;
    }
}

TEST_F(HostStandIn, AWrongArgumentIsNamed) {
    sh("repo r");
    const struct {
        const char* tool;
        Json args;
        const char* named;
    } cases[] = {
        {"get_repository", Json::object(), "`repoId`"},
        {"get_repository", {{"repoId", 5}}, "`repoId`"},
        {"get_repository", {{"repoId", true}}, "`repoId`"},
        {"get_repository", {{"repoId", nullptr}}, "`repoId`"},
        {"get_repository", Json::array({"r"}), "`args`"},
        {"get_repository", "r", "`args`"},
        {"read_git_commits", {{"path", "r"}, {"limit", "5"}}, "`limit`"},
        {"read_git_commits", {{"path", "r"}, {"limit", -1}}, "`limit`"},
        {"read_git_commits", {{"path", "r"}, {"limit", 2.5}}, "`limit`"},
        {"scan_folder_for_git_repos", {{"maxDepth", 2}}, "`rootPath`"},
        {"scan_folder_for_git_repos", {{"rootPath", "."}, {"maxDepth", Json::array()}}, "`maxDepth`"},
        {"search_local_projects", {{"rootPath", "."}, {"query", 7}}, "`query`"},
        {"resources/read", Json::object(), "`uri`"},
    };
    for (const auto& [tool, args, name] : cases) {
        const Json error = call(tool, args).value("error", Json::object());
        EXPECT_EQ(error.value("code", ""), "invalid_params") << tool << args;
        EXPECT_NE(error.value("message", "").find(name), std::string::npos) << tool << args;
    }
}

TEST_F(HostStandIn, WhatItDoesNotAnswerIsNotSupported) {
    for (const char* tool : {"git_push", "get_settings", "", "LIST_LOCAL_REPOSITORIES"}) {
        const Json error = call(tool, Json::object()).at("error");
        EXPECT_EQ(error.at("code"), "not_supported") << tool;
        EXPECT_NE(error.at("hint").get<std::string>().find("list_local_repositories"), std::string::npos);
    }
    EXPECT_EQ(errorCode("resources/read", {{"uri", "tidewell://settings"}}), "not_supported");
}

// MARK: the program

/// The real program, started with `arguments`; killed when it goes out of scope.
class Program {
public:
    explicit Program(Texts arguments) {
        arguments.insert(arguments.begin(), HOST_STAND_IN_PATH);
        std::vector<char*> pointers;
        for (std::string& argument : arguments) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t pipeOnly;  // the program is to ignore it by itself
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_.writeEnd.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_.writeEnd.get(), STDERR_FILENO);
        EXPECT_EQ(::posix_spawn(&pid, HOST_STAND_IN_PATH, &actions, &attributes, pointers.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        out_.writeEnd.reset();
        err_.writeEnd.reset();
    }
    ~Program() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    std::string firstLine() { return readUntil(out_.readEnd.get(), '\n'); }
    std::string complaint() { return readUntil(err_.readEnd.get(), '\0'); }
    /// The exit code; -1 for a program that has to be killed because it does not end within five seconds.
    int exitCode() {
        int status = 0;
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    static std::string readUntil(int descriptor, char end) {
        std::string text;
        for (char byte = 0; ::read(descriptor, &byte, 1) == 1 && byte != end;) text += byte;
        return text;
    }

    pid_t pid = 0;

private:
    Pipe out_ = makePipe(), err_ = makePipe();
};

class HostStandInProgram : public HostStandIn {
protected:
    fs::path socketPath() const { return base / "s"; }
    Texts options() const { return {"--root", (base / "root").string(), "--socket", socketPath().string()}; }

    sockaddr_un socketAddress() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        return address;
    }
    Descriptor connect() const {
        Descriptor client(::socket(AF_UNIX, SOCK_STREAM, 0));
        setUp(client, false);
        const sockaddr_un address = socketAddress();
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return {};
        return client;
    }
    static void send(const Descriptor& client, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t count = ::write(client.get(), bytes.data(), bytes.size());
            if (count <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    }
    static std::string receive(const Descriptor& client) { return Program::readUntil(client.get(), '\n'); }
    std::string exchange(std::string_view line) const {
        const Descriptor client = connect();
        send(client, line);
        return receive(client);
    }
    std::string codeFor(std::string_view line) const {
        return Json::parse(exchange(line), nullptr, false).at("error").at("code");
    }
    void expectServed() const {
        EXPECT_TRUE(exchange(R"({"tool":"list_local_repositories","args":{}})"
                             "\n")
                        .starts_with(R"({"ok":true,)"));
    }
};

TEST_F(HostStandInProgram, SaysThatItListensAndAnswers) {
    sh("repo r");
    Program program(options());
    EXPECT_EQ(program.firstLine(),
              "HostStandIn serves " + (base / "root").string() + " at " + socketPath().string());
    struct stat facts {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600U);
    const Json answer =
        Json::parse(exchange(R"({"tool":"get_repository","args":{"repoId":"r"},"requestId":"X"})"
                             "\nrest is ignored"));
    EXPECT_EQ(answer.at("result").at("repoId"), "r");
}

TEST_F(HostStandInProgram, EndsAtOnceOnASignalAndRemovesItsSocket) {
    for (const int signal : {SIGTERM, SIGINT}) {
        Program program(options());
        program.firstLine();
        const Descriptor silent = connect();
        const auto start = Clock::now();
        ::kill(program.pid, signal);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_FALSE(fs::exists(socketPath()));
    }
}

TEST_F(HostStandInProgram, LeavesASocketThatTookItsPlace) {
    Program program(options());
    program.firstLine();
    fs::remove(socketPath());
    std::ofstream(socketPath()) << "mine";
    ::kill(program.pid, SIGTERM);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(contentOf(socketPath()), "mine");
}

TEST_F(HostStandInProgram, DoesNotTakeOverASocketThatIsServed) {
    Program first(options());
    first.firstLine();
    Program second(options());
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(second.complaint().find("already served"), std::string::npos);
    expectServed();
}

TEST_F(HostStandInProgram, ReplacesASocketThatNobodyServes) {
    {
        Program first(options());
        first.firstLine();
    }  // killed: its socket stays behind
    ASSERT_TRUE(fs::is_socket(socketPath()));
    Program second(options());
    second.firstLine();
    expectServed();
}

TEST_F(HostStandInProgram, OneOfManyThatStartTogetherWins) {
    { Program(options()).firstLine(); }
    std::vector<std::unique_ptr<Program>> programs;
    for (int count = 0; count < 8; ++count) programs.push_back(std::make_unique<Program>(options()));
    int winners = 0;
    for (const auto& program : programs) winners += program->firstLine().empty() ? 0 : 1;
    EXPECT_EQ(winners, 1);
    expectServed();
}

TEST_F(HostStandInProgram, LeavesAloneWhatIsNoSocket) {
    std::ofstream(socketPath()) << "precious";
    Program atFile(options());
    EXPECT_EQ(atFile.exitCode(), 1);
    EXPECT_NE(atFile.complaint().find("no socket"), std::string::npos);
    EXPECT_EQ(contentOf(socketPath()), "precious");
    fs::remove(socketPath());
    const Descriptor otherKind(::socket(AF_UNIX, SOCK_DGRAM, 0));
    const sockaddr_un address = socketAddress();
    ASSERT_EQ(::bind(otherKind.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(Program(options()).exitCode(), 1);
    EXPECT_TRUE(fs::remove(socketPath()));
    fs::create_symlink(base / "elsewhere", socketPath());
    EXPECT_EQ(Program(options()).exitCode(), 1);
    EXPECT_TRUE(fs::is_symlink(socketPath()));
}

TEST_F(HostStandInProgram, RefusesAPathThatDoesNotFit) {
    const std::size_t most = sizeof(sockaddr_un::sun_path) - 1;
    const std::string start = (base / "").string();
    Program fits({"--root", base.string(), "--socket", start + std::string(most - start.size(), 'x')});
    EXPECT_FALSE(fits.firstLine().empty());
    Program tooLong({"--root", base.string(), "--socket", start + std::string(most + 1 - start.size(), 'x')});
    EXPECT_EQ(tooLong.exitCode(), 1);
    EXPECT_NE(tooLong.complaint().find("too long"), std::string::npos);
}

TEST_F(HostStandInProgram, ExplainsAWrongCommandLine) {
    const std::string root = base.string(), socket = socketPath().string();
    const struct {
        Texts arguments;
        int exitCode;
    } cases[] = {
        {{}, 2},
        {{"--root", root}, 2},
        {{"--socket", socket}, 2},
        {{"--root"}, 2},
        {{"--what"}, 2},
        {{"--root", "", "--socket", socket}, 2},
        {{"--root", root, "--root", root, "--socket", socket}, 2},
        {{"--root", root + "/missing", "--socket", socket}, 1},
        {{"--root", root, "--socket", root + "/missing/s"}, 1},
        {{"--help"}, 0},
    };
    for (const auto& [arguments, exitCode] : cases) {
        Program program(arguments);
        EXPECT_EQ(program.exitCode(), exitCode);
        EXPECT_EQ(program.complaint().empty(), exitCode == 0);
    }
}

TEST_F(HostStandInProgram, SurvivesEveryKindOfClient) {
    sh("repo r");
    Program program(options());
    program.firstLine();
    const Descriptor silent = connect();
    const Descriptor halfway = connect();
    send(halfway, "{\"tool\":");
    { connect(); }
    {
        send(connect(), "{\"tool\":\"get_repository\",\"args\":{\"repoId\":\"r\"}}\n");
    }  // gone before the reply
    EXPECT_EQ(codeFor("garbage\n"), "invalid_request");
    EXPECT_EQ(codeFor("\n"), "invalid_request");
    EXPECT_EQ(codeFor(std::string(maximumLineBytes / 2, '[') + "\n"), "invalid_request");
    const std::string padded = R"({"tool":"nope"})" + std::string(maximumLineBytes - 15, ' ');
    EXPECT_EQ(codeFor(padded + "\n"), "not_supported") << "a line at the limit is read";
    EXPECT_EQ(codeFor(padded + " \n"), "invalid_request") << "one byte past it is not";
    const Descriptor unended = connect();
    send(unended, "{\"tool\":\"nope\"}");
    ::shutdown(unended.get(), SHUT_WR);
    EXPECT_NE(receive(unended).find("without a line feed"), std::string::npos);
    expectServed();
    send(halfway, "\"nope\"}\n");
    EXPECT_NE(receive(halfway).find("not_supported"), std::string::npos) << "a line may arrive in pieces";
}

TEST_F(HostStandInProgram, TurnsAwayTheClientAfterTheLastAndRecovers) {
    Program program(options());
    program.firstLine();
    {
        std::vector<Descriptor> silent;
        for (std::size_t count = 0; count < maximumClients; ++count) silent.push_back(connect());
        EXPECT_EQ(codeFor("{}\n"), "busy");
    }
    for (int attempt = 0; attempt < 100 && exchange("{}\n").find("busy") != std::string::npos; ++attempt) {
        std::this_thread::sleep_for(10ms);
    }
    expectServed();
}

TEST_F(HostStandInProgram, KeepsNoDescriptorOfAClientThatIsGone) {
    sh("repo r");
    Program program(options());
    program.firstLine();
    const fs::path descriptors = "/proc/" + std::to_string(program.pid) + "/fd";
    if (!fs::exists(descriptors)) GTEST_SKIP() << "this system does not list a process's descriptors";
    const auto count = [&] { return std::distance(fs::directory_iterator(descriptors), {}); };
    const auto before = count();
    for (int attempt = 0; attempt < 20; ++attempt) {
        expectServed();
        codeFor("garbage\n");
        connect();
    }
    for (int attempt = 0; attempt < 100 && count() != before; ++attempt) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count(), before);
}

TEST_F(HostStandInProgram, ServesManyClientsAtOnce) {
    sh("repo a; repo b; repo c");
    Program program(options());
    program.firstLine();
    std::vector<std::thread> clients;
    for (int count = 0; count < 8; ++count) {
        clients.emplace_back([&] {
            for (int round = 0; round < 3; ++round) expectServed();
        });
    }
    for (std::thread& client : clients) client.join();
}

}  // namespace
}  // namespace tidewell::standin
