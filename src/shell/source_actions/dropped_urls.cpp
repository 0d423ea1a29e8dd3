#include "shell/source_actions/dropped_urls.h"

#include <QMimeData>
#include <QUrl>

namespace tolvane::shell {

DroppedURLs droppedURLs(const QMimeData& data) {
    DroppedURLs result;
    if (!data.hasUrls()) return result;
    for (const QUrl& url : data.urls()) {
        const bool local = url.scheme() == QLatin1String("file") &&
                           (url.host().isEmpty() || url.host() == QLatin1String("localhost"));
        if (!local || !url.isValid()) {
            result.others.push_back(url.toString(QUrl::FullyEncoded).left(2048).toStdString());
            continue;
        }
        // The encoded path decoded byte by byte: QUrl::toLocalFile would
        // read the bytes as UTF-8 and lose a name that is not.
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        std::string path(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (path.empty() || path.find('\0') != std::string::npos) {
            result.others.push_back(url.toString(QUrl::FullyEncoded).left(2048).toStdString());
            continue;
        }
        result.localPaths.push_back(std::move(path));
    }
    return result;
}

}  // namespace tolvane::shell
