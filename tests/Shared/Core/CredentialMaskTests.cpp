#include <gtest/gtest.h>

#include "Shared/Core/CredentialMask.hpp"

namespace quorrin {
namespace {

using Args = std::vector<std::string>;

TEST(CredentialMask, SecretNamesAreToldByTheirWords) {
    for (const char* name : {"token", "--token", "api_key", "apiKey", "X-Api-Key", "APIKEY", "GITHUB_TOKEN",
                             "accessToken", "client-secret", "password", "db_passwd", "pwd", "Authorization",
                             "auth", "x-auth-token", "bearer", "credentials", "OPENAI_API_KEY", "private.key"})
        EXPECT_TRUE(CredentialMask::isSecretName(name)) << name;
    for (const char* name : {"port", "verbose", "keyword", "url", "host", "model", "passthrough", "name", ""})
        EXPECT_FALSE(CredentialMask::isSecretName(name)) << name;
}

TEST(CredentialMask, ArgumentsKeepTheirNamesAndLoseTheirSecrets) {
    const std::pair<Args, Args> cases[] = {
        {{"--password=hunter2", "--port=8080"}, {"--password=***", "--port=8080"}},
        {{"--token", "abc", "--verbose"}, {"--token", "***", "--verbose"}},
        {{"--api-key", "--next"}, {"--api-key", "--next"}},  // no value follows: nothing to mask
        {{"-y", "@scope/server", "API_KEY=sk-1", "MODE=fast"}, {"-y", "@scope/server", "API_KEY=***", "MODE=fast"}},
        {{"--header", "Authorization: Bearer sk-1"}, {"--header", "Authorization: ***"}},
        {{"-H", "X-Api-Key:abc", "-H", "Accept: text/plain"}, {"-H", "X-Api-Key:***", "-H", "Accept: text/plain"}},
        {{"Bearer sk-1"}, {"Bearer ***"}},
        {{"--url=https://h/x?token=t&page=2"}, {"--url=https://h/x?token=***&page=2"}},
        {{"https://me:pw@h:8443/p"}, {"https://***@h:8443/p"}},
        {{"/opt/server.js", "C:/x", "--stdio"}, {"/opt/server.js", "C:/x", "--stdio"}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CredentialMask::arguments(in), out) << in.front();
}

TEST(CredentialMask, URLsLoseUserInformationAndSecretQueryValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://mcp.example.com/sse?api_key=sk-1&region=eu", "https://mcp.example.com/sse?api_key=***&region=eu"},
        {"https://x-access-token:ghp_1@github.com/o/r", "https://***@github.com/o/r"},
        {"wss://h/ws?token=a#access_token=b&state=c", "wss://h/ws?token=***#access_token=***&state=c"},
        {"https://h/p?q=1&Secret=2&flag", "https://h/p?q=1&Secret=***&flag"},
        {"http://localhost:3000/mcp", "http://localhost:3000/mcp"},
        {"https://h/a@b", "https://h/a@b"},  // an "@" in the path is no user information
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CredentialMask::url(in), out) << in;
    EXPECT_EQ(CredentialMask::commandLine("npx  -y srv --token abc"), "npx  -y srv --token ***");
}

}  // namespace
}  // namespace quorrin
