// Requests over real HTTPS against the stand-in: signatures accepted and
// refused, certificates of another authority refused, redirects kept on
// their host, uploads with progress, cancellation and injected faults.
#include <atomic>
#include <fstream>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/api_request.h"
#include "client/oauth_signing.h"
#include "client/session_manager.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "core/files/file_identity.h"
#include "core/files/md5_digest.h"
#include "standin/routes_upload.h"
#include "support/connection_lingering.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using standin::Auth;
using standin::Fault;
using standin::RecordedRequest;
using standin::Reply;
using standin::RouteMatch;
using test::abortiveConnectionsTo;

// Runs one task and waits (bounded) for its single outcome.
SessionResponse run(TNSDKSessionManager& manager, const URLRequest& request) {
    // The handler captures the promise by reference, so the task's one outcome has to arrive
    // before this frame returns; get() still waits for it even after the bounded wait has failed
    // and recorded its failure.
    std::promise<SessionResponse> done;
    auto future = done.get_future();
    // The returned task handle is not kept: the outcome comes back only through the handler, and a
    // second set_value on the same promise would throw, so each task must report exactly once.
    manager.dataTask(request, std::nullopt, [&done](const SessionResponse& response) { done.set_value(response); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
}

class SessionStandinTest : public test::StandinTest {
protected:
    // The second argument true starts each task as soon as it is made; the lazy manager further
    // down passes false and its task waits in the suspended state until resume().
    TNSDKSessionManager manager{standin.sessionConfiguration(), true};
};

// A client opening its ten connections at once must not find the queue of
// connections waiting to be accepted full: each refused one would wait a
// second before it tried again, and every test and benchmark would stall.
TEST_F(SessionStandinTest, TheStandInLetsManyConnectionsWaitToBeAccepted) {
    // The backlog is read back from the running server, so the value it actually listens with must
    // reach the constant.
    EXPECT_GE(standin.server().listenBacklog(), standin::StandinServer::kListenBacklog);
}

TEST_F(SessionStandinTest, SignedRequestIsAcceptedAndQueryTravelsEncoded) {
    auto token = standin.issueToken();
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/private"), HTTPMethod::Get, token);
    ASSERT_TRUE(request);
    // Characters that would inject parameters or break the signature.
    request->addParameter({"q", ParameterValue("a&b=c #d+e é")});
    auto urlRequest = request->urlRequest();
    ASSERT_TRUE(urlRequest);

    auto response = run(manager, *urlRequest);
    ASSERT_FALSE(response.error) << response.error->description();
    ASSERT_TRUE(response.urlResponse);
    EXPECT_EQ(response.urlResponse->statusCode, 200);
    auto seen = standin.server().requests("/standin/private");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].signatureValid);
    EXPECT_EQ(seen[0].oauthToken, token.key);
    auto query = seen[0].queryParameters();
    EXPECT_EQ(query.size(), 1u);  // no injected parameter
    EXPECT_EQ(query["q"], "a&b=c #d+e é");
}

// The endpoint ends in '#section' and q is added afterwards, so the built URL must lose the
// fragment for q to travel at all.
TEST_F(SessionStandinTest, AFragmentInTheEndpointIsDroppedSoTheQueryReachesTheServer) {
    auto token = standin.issueToken();
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/private#section"), HTTPMethod::Get, token);
    ASSERT_TRUE(request);
    request->addParameter({"q", ParameterValue("kept")});
    auto urlRequest = request->urlRequest();
    ASSERT_TRUE(urlRequest);
    // HTTP clients do not send the part after '#', so a query placed after it would never reach
    // the server and the signature, made over q, would not match.
    EXPECT_EQ(urlRequest->url.find('#'), std::string::npos) << urlRequest->url;

    auto response = run(manager, *urlRequest);
    ASSERT_FALSE(response.error) << response.error->description();
    ASSERT_TRUE(response.urlResponse);
    EXPECT_EQ(response.urlResponse->statusCode, 200);
    auto seen = standin.server().requests("/standin/private");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].signatureValid);
    EXPECT_EQ(seen[0].queryParameters()["q"], "kept");
}

// Four cases: CRLF in a value, a NUL inside a value (the three-byte string keeps it), a LF in a
// name, and a lone CR. Each must end with invalidHeader and no response, and the check after the
// loop shows none reached the server.
TEST_F(SessionStandinTest, AHeaderWithALineBreakOrNULNeverGoesOut) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-Name", "a\r\nX-Injected: 1"},
             {"X-Name", std::string("a\0b", 3)},
             {"X-Name\nX-Injected", "1"},
             {"X-Name", "a\rb"}}) {
        URLRequest request;
        request.url = standin.apiURL("/standin/echo");
        request.headers.emplace_back(name, value);
        auto response = run(manager, request);
        ASSERT_TRUE(response.error);
        EXPECT_TRUE(response.error->is(URLErrorCode::invalidHeader)) << response.error->description();
        EXPECT_FALSE(response.urlResponse);
    }
    EXPECT_TRUE(standin.server().requests("/standin/echo").empty());
}

TEST_F(SessionStandinTest, TamperedRequestIsRefused) {
    auto token = standin.issueToken();
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/echo?a=1"), HTTPMethod::Get, token);
    ASSERT_TRUE(request);
    auto urlRequest = request->urlRequest();
    ASSERT_TRUE(urlRequest);
    // Replaces the three characters of "a=1" in place, leaving the rest of the signed URL
    // untouched.
    urlRequest->url.replace(urlRequest->url.find("a=1"), 3, "a=2");
    auto response = run(manager, *urlRequest);
    ASSERT_TRUE(response.urlResponse);
    EXPECT_EQ(response.urlResponse->statusCode, 401);
    EXPECT_FALSE(standin.server().requests("/standin/echo").at(0).signatureValid);

    // A form body is part of the signature too.
    auto form = TNSDKAPIRequest::create(standin.apiURL("/standin/echo"), HTTPMethod::Post, token);
    form->setContentType(MIMEType::formURLEncoded);
    form->setBodyParameter("Amount", ParameterValue(1));
    auto formRequest = form->urlRequest();
    ASSERT_TRUE(formRequest);
    EXPECT_EQ(run(manager, *formRequest).urlResponse->statusCode, 200);
    // "Amount=100" is 10 bytes, hence the matching Content-Length: the request stays well formed
    // and only the signed body differs.
    formRequest->httpBody = "Amount=100";
    formRequest->setValue("10", "Content-Length");
    EXPECT_EQ(run(manager, *formRequest).urlResponse->statusCode, 401);
}

TEST_F(SessionStandinTest, UnknownTokenOrWrongSecretIsRefused) {
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/private"), HTTPMethod::Get,
                                           OAuthCredential{"unknown", "secret"});
    auto response = run(manager, *request->urlRequest());
    ASSERT_TRUE(response.urlResponse);
    EXPECT_EQ(response.urlResponse->statusCode, 401);

    auto token = standin.issueToken();
    auto wrong = TNSDKAPIRequest::create(standin.apiURL("/standin/private"), HTTPMethod::Get,
                                         OAuthCredential{token.key, "not the secret"});
    EXPECT_EQ(run(manager, *wrong->urlRequest()).urlResponse->statusCode, 401);
}

// No token, but the auth header is required: the request is signed with the consumer credential
// alone. The password's '&' and '=' must survive form encoding, and the consumer key also travels
// in the query as APIKey.
TEST_F(SessionStandinTest, FormBodyAndRequiredHeaderWithoutTokenVerify) {
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/echo"), HTTPMethod::Post, std::nullopt);
    request->setContentType(MIMEType::formURLEncoded);
    request->setRequireAuthHeader(true);
    request->setBodyParameter("Email", ParameterValue("someone+tag@example.test"));
    request->setBodyParameter("Password", ParameterValue("p&ss=word"));
    auto response = run(manager, *request->urlRequest());
    ASSERT_TRUE(response.urlResponse);
    EXPECT_EQ(response.urlResponse->statusCode, 200);
    auto seen = standin.server().requests("/standin/echo").at(0);
    EXPECT_TRUE(seen.signatureValid);
    EXPECT_EQ(seen.formParameters()["Password"], "p&ss=word");
    EXPECT_EQ(seen.queryParameters()["APIKey"], test::kStandinConsumer.key);
}

// Without a token and without the required-header flag the request is not signed: no Authorization
// header goes out, only the APIKey query parameter.
TEST_F(SessionStandinTest, UnsignedRequestWithoutTokenCarriesAPIKeyOnly) {
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/open"), HTTPMethod::Get, std::nullopt);
    auto response = run(manager, *request->urlRequest());
    EXPECT_EQ(response.urlResponse->statusCode, 200);
    auto seen = standin.server().requests("/standin/open").at(0);
    EXPECT_FALSE(seen.header("Authorization").has_value());
    EXPECT_EQ(seen.queryParameters()["APIKey"], test::kStandinConsumer.key);
}

// An outage and the way back: while stopped nothing answers on the port the
// client knows; started again on that port, the same address answers.
TEST_F(SessionStandinTest, AStoppedStandInCannotBeReachedUntilItListensOnItsPortAgain) {
    URLRequest request;
    request.url = standin.apiURL("/standin/open");
    // The port is saved before stopping so the restart can ask for the same one and the URL built
    // earlier still aims at it.
    const int port = standin.server().port();
    standin.server().stop();
    // While stopped the attempt ends with a transport error and no HTTP response at all.
    auto down = run(manager, request);
    ASSERT_TRUE(down.error);
    EXPECT_FALSE(down.urlResponse);

    // start() returns the port it bound; it must equal the old one or the request below would go
    // to a closed port.
    ASSERT_EQ(standin.server().start(port), port);
    auto up = run(manager, request);
    ASSERT_FALSE(up.error) << up.error->description();
    EXPECT_EQ(up.urlResponse->statusCode, 200);
    // Only one request is on record for the path: the one made while stopped never reached the
    // server.
    EXPECT_EQ(standin.server().requests("/standin/open").size(), 1u);
}

TEST_F(SessionStandinTest, ServerOfAnotherAuthorityIsRefused) {
    test::TempDir directory;
    auto foreign = standin::makeTLSFiles(directory.path(), "some other authority", standin::standinDNSNames(), {"127.0.0.1"});
    standin::StandinServer other(foreign);
    other.addConsumer(test::kStandinConsumer.key, test::kStandinConsumer.secret);
    standin::registerAllRoutes(other);
    // A port of zero is taken as failure to start.
    int port = other.start();
    ASSERT_NE(port, 0);

    URLRequest request;
    request.url = "https://api." + std::string(standin::kStandinDomain) + ":" + std::to_string(port) + "/standin/open";
    auto response = run(manager, request);
    ASSERT_TRUE(response.error);
    EXPECT_TRUE(response.error->is(URLErrorCode::secureConnectionFailed)) << response.error->description();
    EXPECT_FALSE(response.urlResponse);
    // The foreign server recorded nothing: the request was refused before any HTTP was sent.
    EXPECT_TRUE(other.requests().empty());
}

// A redirect off the host is not an error: the client hands back the 302 itself as the response.
TEST_F(SessionStandinTest, RedirectToAnotherHostIsNotFollowed) {
    const std::string elsewhere = standin.hostURL("other", "/standin/open");
    standin.server().addRoute("GET", "/away", Auth::none,
                              [elsewhere](const RecordedRequest&, const RouteMatch&) { return Reply::redirect(302, elsewhere); });
    auto token = standin.issueToken();
    auto request = TNSDKAPIRequest::create(standin.apiURL("/away"), HTTPMethod::Get, token);
    auto response = run(manager, *request->urlRequest());
    ASSERT_FALSE(response.error);
    EXPECT_EQ(response.urlResponse->statusCode, 302);
    EXPECT_TRUE(standin.server().requests("/standin/open").empty());  // nothing reached the other host
}

// A redirect from HTTPS down to plain HTTP on the same host name is not followed either; the 301
// comes back as the response.
TEST_F(SessionStandinTest, RedirectToPlainHttpIsNotFollowed) {
    standin.server().addRoute("GET", "/downgrade", Auth::none, [this](const RecordedRequest&, const RouteMatch&) {
        return Reply::redirect(301, "http://api." + std::string(standin::kStandinDomain) + ":" +
                                        std::to_string(standin.port()) + "/standin/open");
    });
    auto response = run(manager, *TNSDKAPIRequest::create(standin.apiURL("/downgrade"), HTTPMethod::Get, std::nullopt)->urlRequest());
    EXPECT_EQ(response.urlResponse->statusCode, 301);
    EXPECT_TRUE(standin.server().requests("/standin/open").empty());
}

// A relative Location stays on the same host and is followed, carrying the signed Authorization
// header along.
TEST_F(SessionStandinTest, RedirectOnTheSameHostIsFollowedWithItsHeader) {
    standin.server().addRoute("GET", "/moved", Auth::none, [](const RecordedRequest&, const RouteMatch&) {
        return Reply::redirect(302, "/standin/open");
    });
    auto token = standin.issueToken();
    auto request = TNSDKAPIRequest::create(standin.apiURL("/moved"), HTTPMethod::Get, token);
    auto response = run(manager, *request->urlRequest());
    ASSERT_FALSE(response.error);
    // The signature was made for the first path, so the strict stand-in
    // refuses it at the second: what matters is that it went there only.
    EXPECT_EQ(response.urlResponse->statusCode, 401);
    // response.urlRequest is the last request sent, so its URL shows the redirect was taken.
    ASSERT_TRUE(response.urlRequest);
    EXPECT_NE(response.urlRequest->url.find("/standin/open"), std::string::npos);
    auto seen = standin.server().requests("/standin/open");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].header("Authorization").has_value());
}

TEST_F(SessionStandinTest, UploadsAFileWithProgress) {
    test::TempDir directory;
    const auto file = directory / "photo.jpg";
    // 3 MiB plus 17 bytes, 3,145,745 in all, so the last piece is short and must still be counted
    // in progress.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide any power-of-two buffer size, so
    // a dropped or repeated chunk changes the body compared after the upload.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(file, std::ios::binary) << content;

    standin.server().addRoute("PUT", "/upload", Auth::token, [](const RecordedRequest& request, const RouteMatch&) {
        return Reply::json(200, {{"stat", "ok"}, {"size", request.body.size()}});
    });
    auto token = standin.issueToken();
    URLRequest request;
    request.url = standin.hostURL("upload", "/upload");
    request.httpMethod = "PUT";
    request.setValue("application/octet-stream", "Content-Type");
    ASSERT_TRUE(signRequest(request, token));

    std::promise<SessionResponse> done;
    // Atomics, because the progress callback runs on the delegate executor while the test thread
    // reads the values after the reply.
    std::atomic<std::int64_t> lastTotal{0}, lastExpected{0}, stepSum{0};
    std::atomic<bool> progressOnDelegate{true};
    auto task = manager.uploadTask(
        request, file, "upload",
        [&done](const SessionResponse& response) { done.set_value(response); },
        [&](std::int64_t step, std::int64_t total, std::int64_t expected) {
            // The flag starts true and one report off the delegate executor clears it for good.
            if (!manager.delegateExecutor().isCurrent()) progressOnDelegate = false;
            // Steps are increments and total is cumulative, so by the end the sum of the steps,
            // the last total and the expected size must all equal the file size.
            stepSum += step;
            lastTotal = total;
            lastExpected = expected;
        });
    ASSERT_TRUE(task);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto response = future.get();
    ASSERT_FALSE(response.error) << response.error->description();
    EXPECT_EQ(response.urlResponse->statusCode, 200);
    EXPECT_EQ(standin.server().requests("/upload").at(0).body, content);
    EXPECT_EQ(lastTotal.load(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(lastExpected.load(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(stepSum.load(), static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(progressOnDelegate.load());
}

// A file body is digested as it goes only where its request brought no
// digest of the same version (the duplicate check's): the digest a whole
// body reports is then the one it brought, read nowhere again.
TEST_F(SessionStandinTest, AFileBodyIsDigestedOnlyWhereNoDigestOfItsVersionCameWithIt) {
    test::TempDir directory;
    const auto file = directory / "photo.jpg";
    std::string content(300 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
    std::ofstream(file, std::ios::binary) << content;
    const std::string read = md5HexDigest(file);
    // Thirty-two 'b' characters have the length of an MD5 hex digest.
    const std::string brought(32, 'b');  // no file's digest: seen only if handed on
    FileIdentity version = fileIdentityAt(file);
    FileIdentity another = version;
    // Only the nanoseconds of the modification time change, so the identity differs while the file
    // stays the same; the modulo keeps the value in range, 999,999,999 wrapping to 0.
    another.modified.tv_nsec = (another.modified.tv_nsec + 1) % 1'000'000'000;

    standin.server().addRoute("PUT", "/upload", Auth::token, [](const RecordedRequest&, const RouteMatch&) {
        return Reply::json(200, {{"stat", "ok"}});
    });
    auto token = standin.issueToken();
    struct Case {
        const char* name;
        std::optional<FileVersionDigest> digest;
        std::string reported;
    };
    // No digest: the reported digest is read from the file. A digest of this version: the brought
    // one is reported as it is. A digest of another version: it is ignored and the file is
    // digested.
    const Case cases[] = {
        {"NoDigestCame", std::nullopt, read},
        {"ADigestOfThisVersionCame", FileVersionDigest{version, brought}, brought},
        {"ADigestOfAnotherVersionCame", FileVersionDigest{another, brought}, read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest request;
        request.url = standin.hostURL("upload", "/upload");
        request.httpMethod = "PUT";
        request.httpBodyFileDigest = c.digest;
        ASSERT_TRUE(signRequest(request, token));
        std::promise<SessionResponse> done;
        auto task = manager.uploadTask(
            request, file, "upload", [&done](const SessionResponse& response) { done.set_value(response); }, nullptr);
        ASSERT_TRUE(task);
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto response = future.get();
        ASSERT_FALSE(response.error) << response.error->description();
        ASSERT_TRUE(response.sentFileMD5);
        EXPECT_EQ(*response.sentFileMD5, c.reported);
    }
    // Whatever digest is reported, the body actually sent is the file's own content.
    EXPECT_EQ(standin.server().requests("/upload").back().body, content);
}

// On a slow link the connection's buffers take much of a photo at once; an
// upload's progress says what the host took, at the link's pace. The host
// here reads 200 kB a second; what it has not read it cannot have taken,
// bar its own receive buffers.
TEST_F(SessionStandinTest, AnUploadsProgressIsWhatTheHostTookNotWhatTheBuffersTook) {
    constexpr std::int64_t kReadRate = 200'000;
    // The slack for bytes the host holds unread: at 3 s the bound is 3 × 200,000 + 524,288 =
    // 1,124,288 bytes, well under the file's 2,097,152, so the upload cannot end before the
    // cancel.
    constexpr std::int64_t kHostBuffers = 512 * 1024;  // the host's receive window and TLS record, and more
    test::TempDir directory;
    const auto file = directory / "slow.jpg";
    const std::int64_t size = 2 * 1024 * 1024;
    std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(size), 's');
    auto host = standin::uploadArea(standin.server());
    host->setReadRate(static_cast<std::uint64_t>(kReadRate));
    URLRequest request;
    request.url = standin.hostURL("upload", "/slow.jpg");
    request.httpMethod = "PUT";
    request.setValue("slow.jpg", "X-Tolv-FileName");
    request.setValue("application/octet-stream", "Content-Type");
    ASSERT_TRUE(signRequest(request, standin.issueToken()));

    struct Report {
        std::chrono::steady_clock::time_point at;
        std::int64_t bytes;
    };
    std::mutex mutex;
    std::vector<Report> reports;
    // As the upload roads close theirs: the host does not read on after the cancel.
    auto configuration = standin.sessionConfiguration();
    configuration.abortiveClose = true;
    TNSDKSessionManager session(configuration, true);
    std::promise<void> ended;
    // Taken before the task is made, so every elapsed time counted from it is generous to the
    // client.
    const auto started = std::chrono::steady_clock::now();
    auto task = session.uploadTask(
        request, file, "slow", [&ended](const SessionResponse&) { ended.set_value(); },
        [&](std::int64_t, std::int64_t total, std::int64_t) {
            std::lock_guard lock(mutex);
            reports.push_back({std::chrono::steady_clock::now(), total});
        });
    ASSERT_TRUE(task);
    // Three seconds at 200 kB/s is too little for 2 MiB, so the upload is still under way when it
    // is cancelled.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    task->cancel();
    // No report comes after the reply.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The lock still guards the reports vector, which the progress callback writes to from another
    // thread.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(reports.empty());
    // At least one report with bytes taken arrived before the cancel.
    EXPECT_GT(reports.back().bytes, 0);
    for (const auto& report : reports) {
        // Each report is checked against the bytes the host could have read by its own time, plus
        // the buffer slack.
        const double elapsed = std::chrono::duration<double>(report.at - started).count();
        EXPECT_LE(report.bytes, static_cast<std::int64_t>(elapsed * kReadRate) + kHostBuffers)
            << "after " << elapsed << " s";
    }
}

// Handlers on the network thread (as the upload roads run theirs): every
// progress report of an upload comes before its reply, none after, and
// together they count the whole body.
TEST_F(SessionStandinTest, ProgressOnTheNetworkThreadAllComesBeforeTheReply) {
    test::TempDir directory;
    const auto file = directory / "photo.jpg";
    std::ofstream(file, std::ios::binary) << std::string(6 * 1024 * 1024 + 3, 'p');
    // 6 MiB plus 3 bytes, 6,291,459 in all, the figure the summed steps must reach.
    const std::int64_t size = 6 * 1024 * 1024 + 3;
    standin.server().addRoute("PUT", "/upload", Auth::token, [](const RecordedRequest&, const RouteMatch&) {
        return Reply::json(200, {{"stat", "ok"}});
    });
    URLRequest request;
    request.url = standin.hostURL("upload", "/upload");
    request.httpMethod = "PUT";
    ASSERT_TRUE(signRequest(request, standin.issueToken()));

    TNSDKSessionManager onNetworkThread(standin.sessionConfiguration(), true, SessionHandlerThread::networkThread);
    std::promise<SessionResponse> done;
    std::atomic<bool> answered{false};
    std::atomic<int> late{0};
    std::atomic<std::int64_t> stepSum{0};
    auto task = onNetworkThread.uploadTask(
        request, file, "upload",
        [&](const SessionResponse& response) {
            // Set before the promise, so any progress report that runs after the reply handler
            // sees it and is counted as late.
            answered = true;
            done.set_value(response);
        },
        [&](std::int64_t step, std::int64_t, std::int64_t) {
            if (answered.load()) ++late;
            stepSum += step;
        });
    ASSERT_TRUE(task);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto response = future.get();
    ASSERT_FALSE(response.error) << response.error->description();
    // Anything queued behind the reply runs on the same thread: a turn of
    // its loop after the reply has let it through.
    std::promise<void> turned;
    onNetworkThread.delegateExecutor().async([&turned] { turned.set_value(); });
    ASSERT_EQ(turned.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Checked only after the turn of the loop, so a report queued behind the reply has had its
    // chance to run and be counted.
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(stepSum.load(), size);
}

// libcurl reports progress many times per buffer; reports that wait behind a
// busy delegate executor are one report when it gets to them, with the
// latest figures, so a fast upload never floods the delegate with stale ones.
TEST_F(SessionStandinTest, ProgressWaitingForABusyDelegateArrivesAsOneReportWithTheLatestFigures) {
    test::TempDir directory;
    const auto file = directory / "video.mov";
    // 8 MiB plus 5 bytes, 8,388,613 in all: enough buffers that many progress reports pile up
    // while the delegate is blocked.
    const std::int64_t size = 8 * 1024 * 1024 + 5;
    std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'v');

    std::promise<void> bodyReceived;
    standin.server().addRoute("PUT", "/upload", Auth::token, [&](const RecordedRequest&, const RouteMatch&) {
        bodyReceived.set_value();
        return Reply::json(200, {{"stat", "ok"}});
    });
    URLRequest request;
    request.url = standin.hostURL("upload", "/upload");
    request.httpMethod = "PUT";
    ASSERT_TRUE(signRequest(request, standin.issueToken()));

    // The delegate stays busy until the stand-in holds the whole body.
    std::promise<void> release;
    // The queued job blocks on a shared future until release is set, so every progress report made
    // meanwhile waits behind it.
    manager.delegateExecutor().async([held = release.get_future().share()] { held.wait(); });
    std::promise<SessionResponse> done;
    // Plain integers are enough: progress and reply run in turn on the one delegate executor, and
    // the test reads them only after the reply's promise is set.
    std::int64_t reports = 0, stepSum = 0, lastTotal = 0, lastExpected = 0;
    auto task = manager.uploadTask(
        request, file, "upload", [&done](const SessionResponse& response) { done.set_value(response); },
        [&](std::int64_t step, std::int64_t total, std::int64_t expected) {
            ++reports;
            stepSum += step;
            lastTotal = total;
            lastExpected = expected;
        });
    ASSERT_TRUE(task);
    auto received = bodyReceived.get_future();
    // The result is kept and release set before asserting, so a failed wait does not return from
    // the test with the delegate still blocked.
    const bool arrived = received.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(arrived);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto response = future.get();
    ASSERT_FALSE(response.error) << response.error->description();
    EXPECT_LE(reports, 2);  // the piled-up reports, and at most one that came after
    EXPECT_EQ(lastTotal, size);
    EXPECT_EQ(lastExpected, size);
    EXPECT_EQ(stepSum, size);
}

// Handles of finished transfers are reused: nothing of one request (method,
// body, headers) may ride along with the next.
TEST_F(SessionStandinTest, EachRequestGoesOutAsBuiltWhateverWentBefore) {
    standin.server().addRoute("*", "/sequence", Auth::none, [](const RecordedRequest& request, const RouteMatch&) {
        return Reply::json(200, {{"method", request.method}});
    });
    struct Step {
        std::string method;
        std::optional<std::string> body;
        std::optional<std::string> header;
    };
    // Each step with a body or header is followed by one without, so anything left on a reused
    // handle (a 70,000-byte PUT body, a header, the POST or HEAD method) would show up in the next
    // request.
    const std::vector<Step> steps = {
        {"PUT", std::string(70000, 'p'), "one"}, {"GET", std::nullopt, std::nullopt},
        {"POST", "form=1", "two"},               {"HEAD", std::nullopt, std::nullopt},
        {"DELETE", std::nullopt, std::nullopt},  {"POST", std::nullopt, std::nullopt},
        {"GET", std::nullopt, std::nullopt},
    };
    for (const auto& step : steps) {
        URLRequest request;
        request.url = standin.apiURL("/sequence");
        request.httpMethod = step.method;
        request.httpBody = step.body;
        if (step.header) request.setValue(*step.header, "X-Step");
        auto response = run(manager, request);
        ASSERT_FALSE(response.error) << step.method << ": " << response.error->description();
        EXPECT_EQ(response.urlResponse->statusCode, 200) << step.method;
    }
    auto seen = standin.server().requests("/sequence");
    ASSERT_EQ(seen.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].method, steps[i].method);
        // A step without a body must arrive with an empty one, and a step without X-Step with no
        // such header at all.
        EXPECT_EQ(seen[i].body, steps[i].body.value_or(""));
        EXPECT_EQ(seen[i].header("X-Step"), steps[i].header);
    }
}

TEST_F(SessionStandinTest, MissingUploadFileGivesNoTask) {
    URLRequest request;
    request.url = standin.hostURL("upload", "/upload");
    request.httpMethod = "PUT";
    // A file that cannot be found gives no task at all, before any handler could be called.
    EXPECT_EQ(manager.uploadTask(request, "/nonexistent/file.jpg", std::nullopt, nullptr, nullptr), nullptr);
}

TEST_F(SessionStandinTest, CancelEndsAHeldRequestWithACancelledError) {
    standin.server().setFault("/standin/open", Fault::holdUntilReleased());
    std::promise<SessionResponse> done;
    URLRequest request;
    request.url = standin.apiURL("/standin/open");
    auto task = manager.dataTask(request, "held", [&done](const SessionResponse& r) { done.set_value(r); });
    ASSERT_TRUE(standin.server().waitForHeld(1));
    task->cancel();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto response = future.get();
    ASSERT_TRUE(response.error);
    EXPECT_TRUE(response.error->isCancelled());
    EXPECT_TRUE(task->wasCancelled());
    // A cancelled task still ends in the completed state, with wasCancelled telling why.
    EXPECT_EQ(task->state(), TaskState::completed);
    // Lets the held connection go so it does not stay open past the test.
    standin.server().releaseHeld();
}

// An upload session's connections reset when closed or when the process
// dies, so an abandoned body is not delivered after all; other sessions
// close as usual.
TEST_F(SessionStandinTest, AbortiveSessionsCloseTheirConnectionsWithAReset) {
    standin.server().setFault("/standin/open", Fault::holdUntilReleased());
    // Both modes are tried on the same held request: abortive close on, then off.
    for (bool abortive : {true, false}) {
        auto configuration = standin.sessionConfiguration();
        configuration.abortiveClose = abortive;
        TNSDKSessionManager session(configuration, true);
        std::promise<SessionResponse> done;
        URLRequest request;
        request.url = standin.apiURL("/standin/open");
        auto task = session.dataTask(request, "held", [&done](const SessionResponse& r) { done.set_value(r); });
        ASSERT_TRUE(standin.server().waitForHeld(1));
        // Read while the request is held, so the connections are open; each entry tells whether
        // that connection is set to reset on close.
        const auto connections = abortiveConnectionsTo(standin.server().port());
        ASSERT_FALSE(connections.empty());
        for (bool each : connections) EXPECT_EQ(each, abortive);
        // Released each round so the next session's request is the one that gets held.
        standin.server().releaseHeld();
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

TEST_F(SessionStandinTest, TaskWaitsForResumeWhenNotStartedImmediately) {
    TNSDKSessionManager lazy(standin.sessionConfiguration(), false);
    std::promise<SessionResponse> done;
    URLRequest request;
    request.url = standin.apiURL("/standin/open");
    auto task = lazy.dataTask(request, std::nullopt, [&done](const SessionResponse& r) { done.set_value(r); });
    // No description was given, and it reads back as an empty string.
    EXPECT_EQ(task->taskDescription(), "");
    EXPECT_EQ(task->state(), TaskState::suspended);
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(standin.server().requests().empty());
    task->resume();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get().urlResponse->statusCode, 200);
}

TEST_F(SessionStandinTest, InjectedFaultsReachTheCaller) {
    URLRequest request;
    request.url = standin.apiURL("/standin/open");

    // An HTTP error status is a response, not a transport error: error stays empty and the 503
    // comes through.
    standin.server().setFault("/standin/open", Fault::failWith(503));
    auto failed = run(manager, request);
    EXPECT_FALSE(failed.error);
    EXPECT_EQ(failed.urlResponse->statusCode, 503);

    standin.server().setFault("/standin/open", Fault::malformedJSON());
    auto malformed = run(manager, request);
    EXPECT_EQ(malformed.urlResponse->statusCode, 200);
    // The malformed body is delivered as it came, with status 200; making sense of it is left to
    // the caller.
    EXPECT_FALSE(nlohmann::json::accept(*malformed.responseData));

    standin.server().setFault("/standin/open", Fault::resetConnection());
    auto reset = run(manager, request);
    ASSERT_TRUE(reset.error);
    // A connection reset surfaces as networkConnectionLost, with no response.
    EXPECT_TRUE(reset.error->is(URLErrorCode::networkConnectionLost)) << reset.error->description();
}

TEST_F(SessionStandinTest, EmptyBodyIsEmptyNotNone) {
    standin.server().addRoute("GET", "/empty", Auth::none,
                              [](const RecordedRequest&, const RouteMatch&) { return Reply::text(204, ""); });
    URLRequest request;
    request.url = standin.apiURL("/empty");
    auto response = run(manager, request);
    // 204 with no body: responseData is present but empty, which keeps "empty body" apart from "no
    // body at all".
    ASSERT_TRUE(response.responseData);
    EXPECT_TRUE(response.responseData->empty());
}

TEST_F(SessionStandinTest, TaskWithoutHandlerKeepsItsRecord) {
    URLRequest request;
    request.url = standin.apiURL("/standin/open");
    // No handler: the outcome is kept by the manager instead, tagged with this task.
    auto task = manager.dataTask(request, "kept", nullptr);
    // The record is stored on the delegate executor; a marker task after it shows when.
    for (int i = 0; i < 200 && manager.previousBackgroundResponses().empty(); ++i) {
        // Polls up to 200 × 50 ms, ten seconds, for the record to appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto kept = manager.previousBackgroundResponses();
    ASSERT_EQ(kept.size(), 1u);
    // The record holds the same task pointer that dataTask returned, so a caller can match it.
    EXPECT_EQ(kept[0].sessionTask, task);
    EXPECT_EQ(kept[0].urlResponse->statusCode, 200);
}

TEST_F(SessionStandinTest, NoConsumerCredentialMeansNoSignedRequest) {
    auto token = standin.issueToken();
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/private"), HTTPMethod::Get, token);
    ASSERT_TRUE(request);
    // Clears the consumer credential for the whole SDK: a request made before can no longer build
    // its URLRequest, and a new one cannot be created.
    TolvaneSDK::setClientCredential(std::nullopt);
    EXPECT_FALSE(request->urlRequest().has_value());
    EXPECT_EQ(TNSDKAPIRequest::create(standin.apiURL("/x"), HTTPMethod::Get, token), nullptr);
}

TEST_F(SessionStandinTest, URLsAimAtTheStandin) {
    EXPECT_EQ(TolvaneURLs::environment(), TolvaneURLs::Environment::inside);
    EXPECT_EQ(TolvaneURLs::apiBase(), standin.apiURL(""));
    EXPECT_EQ(TolvaneURLs::uploadBase(), standin.hostURL("upload", ""));
    EXPECT_EQ(URLSessionConfiguration::defaultConfiguration().caFile, standin.caFile());
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST_F(SessionStandinTest, DownloadWritesTheTargetAndAsksAboutRedirects) {
    standin.server().addRoute("GET", "/file", Auth::none,
                              [](const RecordedRequest&, const RouteMatch&) { return Reply::text(200, "file body"); });
    standin.server().addRoute("GET", "/to-file", Auth::none,
                              [](const RecordedRequest&, const RouteMatch&) { return Reply::redirect(307, "/file"); });
    test::TempDir directory;
    const auto target = directory / "download.bin";

    // follow decides the redirect; status and written are what each choice must lead to.
    struct Case {
        bool follow;
        long status;
        bool written;
    };
    // A stopped redirect still ends the download: its (empty) body is the file.
    for (const Case c : {Case{true, 200, true}, Case{false, 307, false}}) {
        // Removed each round so the file left by the followed case cannot answer for the stopped
        // one.
        std::filesystem::remove(target);
        std::promise<SessionResponse> done;
        std::atomic<int> asked{0};
        URLRequest request;
        request.url = standin.apiURL("/to-file");
        manager.downloadTask(
            request, target, std::nullopt,
            [&, follow = c.follow](const HTTPURLResponse& response, const URLRequest& proposed, auto decide) {
                ++asked;
                EXPECT_EQ(response.statusCode, 307);
                EXPECT_NE(proposed.url.find("/file"), std::string::npos);
                decide(follow ? std::optional<URLRequest>(proposed) : std::nullopt);
            },
            [&done](const SessionResponse& r) { done.set_value(r); }, nullptr);
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto response = future.get();
        EXPECT_EQ(asked.load(), 1);
        EXPECT_EQ(response.urlResponse->statusCode, c.status);
        std::ifstream in(target);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Followed, the file holds the target's body; stopped, it holds the redirect's empty body.
        EXPECT_EQ(text, c.written ? "file body" : "");
    }
}

TEST_F(SessionStandinTest, RedirectHandlerCannotSendTheRequestElsewhere) {
    standin.server().addRoute("GET", "/hop", Auth::none,
                              [](const RecordedRequest&, const RouteMatch&) { return Reply::redirect(302, "/standin/open"); });
    test::TempDir directory;
    std::promise<SessionResponse> done;
    URLRequest request;
    request.url = standin.apiURL("/hop");
    // Gives the request an Authorization header, so if the swapped request were followed that
    // header would reach the other host as well.
    request.setValue("Bearer secret", "Authorization");
    const std::string elsewhere = standin.hostURL("other", "/standin/open");
    manager.downloadTask(
        request, directory / "x", std::nullopt,
        [elsewhere](const HTTPURLResponse&, const URLRequest& proposed, auto decide) {
            // Only the URL changes; the handler answers with a copy of the proposed request aimed
            // at another host.
            URLRequest swapped = proposed;
            swapped.url = elsewhere;
            decide(swapped);
        },
        [&done](const SessionResponse& r) { done.set_value(r); }, nullptr);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The swapped request is not sent: the 302 comes back as the response and the other host
    // records nothing.
    EXPECT_EQ(future.get().urlResponse->statusCode, 302);
    EXPECT_TRUE(standin.server().requests("/standin/open").empty());
}

}  // namespace
}  // namespace tolvane
