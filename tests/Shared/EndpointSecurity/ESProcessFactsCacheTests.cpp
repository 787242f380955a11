#include <gtest/gtest.h>

#include "Shared/EndpointSecurity/ESProcessFacts.hpp"

namespace quorrin {
namespace {

struct CountingCompute {
    int calls = 0;
    std::function<ESProcessFacts()> forExecutable(const std::string& executable) {
        return [this, executable] {
            ++calls;
            return ESProcessFacts{executable, false, std::nullopt};
        };
    }
};

TEST(ESProcessFactsCache, RecomputesOnlyWhenTheProcessInstanceOrItsProgramChanged) {
    ESProcessFactsCache cache;
    CountingCompute c;
    EXPECT_EQ(cache.facts(7, 1, "/bin/a", c.forExecutable("/bin/a")).executable, "/bin/a");
    cache.facts(7, 1, "/bin/a", c.forExecutable("/bin/a"));
    EXPECT_EQ(c.calls, 1);
    cache.facts(7, 1, "/bin/b", c.forExecutable("/bin/b"));  // exec'd another program
    EXPECT_EQ(c.calls, 2);
    cache.facts(7, 2, "/bin/b", c.forExecutable("/bin/b"));  // the id was reused
    EXPECT_EQ(c.calls, 3);
    cache.forget(8);
    EXPECT_EQ(cache.count(), 1u);
    cache.forget(7);
    cache.facts(7, 2, "/bin/b", c.forExecutable("/bin/b"));
    EXPECT_EQ(c.calls, 4);
}

TEST(ESProcessFactsCache, EmptiesItselfWhenFull) {
    CountingCompute c;
    ESProcessFactsCache cache(2);
    cache.facts(1, 1, "/x", c.forExecutable("/x"));
    cache.facts(2, 1, "/x", c.forExecutable("/x"));
    cache.facts(3, 1, "/x", c.forExecutable("/x"));
    EXPECT_EQ(cache.count(), 1u);

    ESProcessFactsCache again(2);
    again.facts(1, 1, "/x", c.forExecutable("/x"));
    again.facts(2, 1, "/x", c.forExecutable("/x"));
    again.facts(1, 2, "/x", c.forExecutable("/x"));  // the test is on the count, not on novelty
    EXPECT_EQ(again.count(), 1u);
    int before = c.calls;
    again.facts(2, 1, "/x", c.forExecutable("/x"));
    EXPECT_EQ(c.calls, before + 1);
    again.forgetAll();
    EXPECT_EQ(again.count(), 0u);
}

}  // namespace
}  // namespace quorrin
