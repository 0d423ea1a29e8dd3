#pragma once
// The stand-in's side of an upload test: holding the duplicate checks, and
// what the upload host received.

#include <string>

#include "standin/standin_server.h"

namespace tolvane::test {

class UploadHost {
public:
    explicit UploadHost(standin::StandinServer& server) : server_(server) {}

    // Duplicate checks wait at the stand-in until released.
    void holdAll();
    void releaseAll();
    bool waitForHeld(std::size_t count = 1);

    // PUT requests the upload host received, all and per file content.
    int putCount() const;
    int putsOf(const std::string& md5) const;
    // Complete uploads the host kept with that content.
    int storedCopiesOf(const std::string& md5) const;
    // "node <uri>" or "image <uri>": where the PUT of `fileName` was aimed.
    std::string targetOf(const std::string& fileName) const;
    // The upload host refuses the file with the service's error `code`.
    void failWithCode(const std::string& fileName, int code);

private:
    standin::StandinServer& server_;
};

}  // namespace tolvane::test
