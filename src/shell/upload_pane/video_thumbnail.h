#pragma once
// A video tile's picture: Qt decodes no video, so the desktop's
// thumbnailers make it into the shared cache (platform/thumbnails/), and
// the PNG they left there is read here, size-checked like any cached
// thumbnail. On a worker thread only: it may run a thumbnailer.

#include <QImage>
#include <QString>

#include "platform/thumbnails/external_thumbnailer.h"
#include "shell/upload_pane/thumbnail_decoding.h"

namespace tolvane::shell {

// Null when no thumbnailer pictures `path` or it failed.
QImage makeExternalThumbnail(const QString& path, int pixelSize, const ExternalThumbnailer& thumbnailer,
                             const ThumbnailDecodingLimits& limits = {});
// The same, telling a thumbnailer that failed from none installed for the kind.
VideoPicture makeExternalVideoPicture(const QString& path, int pixelSize, const ExternalThumbnailer& thumbnailer,
                                      const ThumbnailDecodingLimits& limits = {});

}  // namespace tolvane::shell
