#include "webhook_fixtures.hpp"

#include <quotalume/quotalume_error.hpp>
#include <quotalume/webhook_configuration.hpp>

#include <gtest/gtest.h>

namespace quotalume {
namespace {

struct URLCase {
    const char* url;
    const char* token;
    const char* outcome;  // the address returned, or the error key
};

void PrintTo(const URLCase& c, std::ostream* out) { *out << "'" << c.url << "'"; }

class ValidatedURLTest : public ::testing::TestWithParam<URLCase> {};

TEST_P(ValidatedURLTest, AcceptsOrRefusesWithTheFirstFailingCheck) {
    const URLCase& c = GetParam();
    WebhookConfiguration configuration{c.url, WebhookFormat::json, c.token, "secret"};
    std::string address;
    auto key = testing::webhookErrorKey([&] { address = configuration.validatedURL(); });
    EXPECT_EQ(key.value_or(address), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    WebhookConfiguration, ValidatedURLTest,
    ::testing::Values(
        // Accepted, trimmed; query and port kept.
        URLCase{"  https://example.com/hook \n", "", "https://example.com/hook"},
        URLCase{"\u2003https://example.com/hook\u2028", "", "https://example.com/hook"},
        URLCase{"https://example.com:8443/hook?team=a&x=1", "",
                "https://example.com:8443/hook?team=a&x=1"},
        URLCase{"HTTPS://example.com/hook", "", "https://example.com/hook"},
        URLCase{"http://localhost:8080/hook", "", "http://localhost:8080/hook"},
        URLCase{"http://LOCALHOST/hook", "", "http://LOCALHOST/hook"},
        URLCase{"http://127.0.0.1/hook", "", "http://127.0.0.1/hook"},
        URLCase{"http://[::1]:9000/hook", "", "http://[::1]:9000/hook"},
        URLCase{"https://example.com/hook", "token with spaces", "https://example.com/hook"},
        // Not an address with a host.
        URLCase{"", "", "error.url"}, URLCase{"   ", "", "error.url"},
        URLCase{"example.com/hook", "", "error.url"}, URLCase{"https:///hook", "", "error.url"},
        URLCase{"https:/example.com/hook", "", "error.url"},
        URLCase{"https://exa mple.com/hook", "", "error.url"},
        URLCase{"https://example.com/ho\x01ok", "", "error.url"},
        URLCase{"https://example.com/hook\x7f", "", "error.url"},
        // Credentials and fragments.
        URLCase{"https://user:pass@example.com/hook", "", "error.url"},
        URLCase{"https://user@example.com/hook", "", "error.url"},
        URLCase{"https://@example.com/hook", "", "error.url"},
        URLCase{"https://example.com/hook#part", "", "error.url"},
        URLCase{"https://example.com/hook#", "", "error.url"},
        URLCase{"https://example.com/hook?a=1#", "", "error.url"},
        // Schemes.
        URLCase{"http://example.com/hook", "", "error.https"},
        URLCase{"http://192.168.1.20/hook", "", "error.https"},
        URLCase{"http://localhost.example.com/hook", "", "error.https"},
        // Loopback in another spelling is still not one of the names typed.
        URLCase{"http://127.1/hook", "", "error.https"},
        URLCase{"http://2130706433/hook", "", "error.https"},
        URLCase{"ftp://example.com/hook", "", "error.https"},
        URLCase{"gopher://example.com/hook", "", "error.https"},
        // Tokens that would split the Authorization header.
        URLCase{"https://example.com/hook", "abc\ndef", "error.token"},
        URLCase{"https://example.com/hook", "abc\r", "error.token"},
        URLCase{"https://example.com/hook", "a\vb", "error.token"},
        URLCase{"https://example.com/hook", "a\u0085b", "error.token"},
        URLCase{"https://example.com/hook", "a\u2028b", "error.token"},
        URLCase{"https://example.com/hook", "a\u2029b", "error.token"},
        // The first failing check decides.
        URLCase{"http://example.com/hook", "abc\ndef", "error.https"},
        URLCase{"ftp://user@example.com/#", "abc\ndef", "error.url"}));

TEST(WebhookConfigurationTest, RefusesANulThatWouldCutTheTextShort) {
    WebhookConfiguration token{"https://example.com/hook", WebhookFormat::json, std::string("abc\0def", 7), ""};
    EXPECT_EQ(testing::webhookErrorKey([&] { token.validatedURL(); }), "error.token");
    WebhookConfiguration url{std::string("https://example.com/hook\0.evil", 31), WebhookFormat::json, "", ""};
    EXPECT_EQ(testing::webhookErrorKey([&] { url.validatedURL(); }), "error.url");
}

TEST(WebhookConfigurationTest, FingerprintCoversFormatAndURLAsStoredButNoCredentials) {
    WebhookConfiguration json{"https://example.com/hook", WebhookFormat::json, "", ""};
    EXPECT_EQ(json.fingerprint(),
              "e03d8cbc9f5d4b63bd70f81e08779640485eda6d8be575e18ca827426161e94d");

    WebhookConfiguration withCredentials = json;
    withCredentials.bearerToken = "token";
    withCredentials.signingSecret = "secret";
    EXPECT_EQ(withCredentials.fingerprint(), json.fingerprint());

    WebhookConfiguration slack = json;
    slack.format = WebhookFormat::slack;
    EXPECT_EQ(slack.fingerprint(),
              "e7fa78ceb0dc4c3d4d7256579378e38560a33dece1660669ee758be7a8456a7c");

    WebhookConfiguration untrimmed = json;
    untrimmed.url = " https://example.com/hook";
    EXPECT_EQ(untrimmed.fingerprint(),
              "94f54123f9c3288568ede4cef8cfd1e145df3cb08aa24f829d53a44eba03ec21");
}

}  // namespace
}  // namespace quotalume
