// Affine warp in destination tiles, each remapped from a compact copy of the source
// pixels it needs.
#include "imageutil/TiledAffineWarp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>


#include "platform/win32/parallel.h"

namespace {

// cv::remap keeps coordinates in 16 bits.
constexpr int kMaxRemapSide = SHRT_MAX;

// cv::remap hands (destination pixels / 65536) stripes to OpenCV's thread pool and
// runs a single stripe on the calling thread; a band of at most this many pixels is
// one stripe.
constexpr int kSerialRemapPixels = 1 << 16;

}  // namespace

// Fills a destination image by mapping each of its pixels back into the source through a 2 x 3
// matrix, one tile at a time. Run hands the tile indices to parallel workers. For each tile
// ProcessTile finds the source box under it, widens and clips the box, copies that patch and lets
// cv::remap sample it with coordinates relative to the patch. The tiles do not overlap and the
// shared members are only read, so the tiles may finish in any order.
TiledAffineWarp::TiledAffineWarp(const cv::Mat& source, const cv::Mat& destination, const cv::Mat& inverseMatrix)
    : TiledAffineWarp(source, destination, inverseMatrix, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT,
                      cv::Scalar(0, 0, 0, 0)) {}

// The tile counts round up, so a partial tile at the right or bottom edge counts too. Source and
// destination must not share pixels, since some tiles are read while others are written.
TiledAffineWarp::TiledAffineWarp(const cv::Mat& source, const cv::Mat& destination, const cv::Mat& inverseMatrix,
                                 int interpolation, int borderMode, const cv::Scalar& borderValue)
    : m_source(source),
      m_destination(destination),
      m_sourceSize(source.cols, source.rows),
      m_destinationSize(destination.cols, destination.rows),
      m_interpolation(interpolation),
      m_borderMode(borderMode),
      m_borderValue(borderValue),
      m_tilesX((destination.cols + kTileSize - 1) / kTileSize),
      m_tilesY((destination.rows + kTileSize - 1) / kTileSize),
      m_inverse(ToFloatMatrix(inverseMatrix)) {
    // cv::remap gives its result the type of the source. With equal types it writes straight into
    // the view of the destination; otherwise it would allocate a new image and the destination
    // would stay unchanged.
    if (source.type() != destination.type()) {
        throw std::exception();
    }
    // Modes that repeat or mirror edge pixels could take them from the edge of a tile's patch
    // instead of the edge of the source.
    if (borderMode != cv::BORDER_CONSTANT && borderMode != cv::BORDER_TRANSPARENT) {
        throw std::invalid_argument("The tiled warp supports only constant and transparent borders.");
    }
}

// Accepts any element depth and returns the values row by row: entries 0 to 2 give the source x,
// entries 3 to 5 the source y.
std::array<float, 6> TiledAffineWarp::ToFloatMatrix(const cv::Mat& matrix) {
    if (matrix.rows != 2 || matrix.cols != 3 || matrix.channels() != 1) {
        throw std::exception();
    }
    cv::Mat values;
    matrix.convertTo(values, CV_32F, 1, 0);
    return {values.at<float>(0, 0), values.at<float>(0, 1), values.at<float>(0, 2),
            values.at<float>(1, 0), values.at<float>(1, 1), values.at<float>(1, 2)};
}

// An affine map takes its extremes over a rectangle at the corners, so four points are enough. The
// ends of the tile are exclusive, hence the - 1 for its last column and row.
WarpBox TiledAffineWarp::GetSourceBounds(const WarpBox& tile) const {
    const float xs[2] = {static_cast<float>(tile.xBegin), static_cast<float>(tile.xEnd - 1)};
    const float ys[2] = {static_cast<float>(tile.yBegin), static_cast<float>(tile.yEnd - 1)};
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (float x : xs) {
        for (float y : ys) {
            const float sx = m_inverse[0] * x + m_inverse[1] * y + m_inverse[2];
            const float sy = m_inverse[3] * x + m_inverse[4] * y + m_inverse[5];
            if (first) {
                minX = maxX = sx;
                minY = maxY = sy;
                first = false;
            } else {
                minX = std::min(minX, sx);
                maxX = std::max(maxX, sx);
                minY = std::min(minY, sy);
                maxY = std::max(maxY, sy);
            }
        }
    }
    // Far outside the source is as good as just outside it; clamping keeps the
    // conversions to int defined.
    const auto toInt = [](double v) {
        if (std::isnan(v)) {
            v = 0;
        }
        // Half the int range leaves room for InflateAndClip to add or subtract the margin without
        // overflow.
        return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN / 2), static_cast<double>(INT_MAX / 2)));
    };
    WarpBox box;
    // Source x from 2.3 to 7.1 gives the columns 2 up to, but not including, 8. Neighbours that
    // the interpolation reads beyond that come from kMargin.
    box.xBegin = toInt(std::floor(minX));
    box.xEnd = toInt(std::ceil(maxX));
    box.yBegin = toInt(std::floor(minY));
    box.yEnd = toInt(std::ceil(maxY));
    return box;
}

// A box that lies outside the source can come out with its begin past its end; ValidateSourceBox
// sorts these out.
WarpBox TiledAffineWarp::InflateAndClip(WarpBox box) const {
    box.xBegin = std::max(box.xBegin - kMargin, 0);
    box.yBegin = std::max(box.yBegin - kMargin, 0);
    box.xEnd = std::min(box.xEnd + kMargin, m_sourceSize.width);
    box.yEnd = std::min(box.yEnd + kMargin, m_sourceSize.height);
    return box;
}

WarpBox TiledAffineWarp::ValidateSourceBox(WarpBox box) const {
    if (box.xBegin < m_sourceSize.width && box.yBegin < m_sourceSize.height && box.xEnd >= 0 && box.yEnd >= 0 &&
        box.xBegin < box.xEnd && box.yBegin < box.yEnd) {
        return box;
    }
    return WarpBox{};
}

// Coordinates are relative to the patch: source x 130.5 in a box that begins at 128 becomes 2.5.
// The formula has to match the one in GetSourceBounds, or samples could fall outside the patch.
cv::Mat TiledAffineWarp::BuildTileMap(const WarpBox& sourceBox, const WarpBox& tile) const {
    cv::Mat map(tile.yEnd - tile.yBegin, tile.xEnd - tile.xBegin, CV_32FC2);
    const float originX = static_cast<float>(sourceBox.xBegin);
    const float originY = static_cast<float>(sourceBox.yBegin);
    for (int y = tile.yBegin; y < tile.yEnd; ++y) {
        cv::Vec2f* row = map.ptr<cv::Vec2f>(y - tile.yBegin);
        const float fy = static_cast<float>(y);
        for (int x = tile.xBegin; x < tile.xEnd; ++x) {
            const float fx = static_cast<float>(x);
            const float sx = m_inverse[0] * fx + m_inverse[1] * fy + m_inverse[2];
            const float sy = m_inverse[3] * fx + m_inverse[4] * fy + m_inverse[5];
            row[x - tile.xBegin] = cv::Vec2f(sx - originX, sy - originY);
        }
    }
    return map;
}

void TiledAffineWarp::ProcessTile(int tileIndex) const {
    if (tileIndex < 0 || tileIndex >= GetTileCount()) {
        return;
    }
    const int ty = tileIndex / m_tilesX;
    const int tx = tileIndex % m_tilesX;
    WarpBox tile;
    tile.xBegin = tx * kTileSize;
    tile.xEnd = std::min(tile.xBegin + kTileSize, m_destinationSize.width);
    tile.yBegin = ty * kTileSize;
    tile.yEnd = std::min(tile.yBegin + kTileSize, m_destinationSize.height);
    cv::Mat view = m_destination(cv::Range(tile.yBegin, tile.yEnd), cv::Range(tile.xBegin, tile.xEnd));

    const WarpBox box = ValidateSourceBox(InflateAndClip(GetSourceBounds(tile)));
    if (box.IsEmpty()) {
        // No source pixel reaches this tile: all of it is border.
        if (m_borderMode == cv::BORDER_CONSTANT) {
            view.setTo(m_borderValue);
        }
        // With a transparent border the tile keeps the pixels the destination already had.
        return;
    }
    // Tiles that finished before this is thrown stay written.
    if (box.xEnd - box.xBegin >= kMaxRemapSide || box.yEnd - box.yBegin >= kMaxRemapSide) {
        throw std::length_error("The tiled warp cannot shrink this much: a tile's source patch is too large.");
    }
    const cv::Mat map = BuildTileMap(box, tile);
    const cv::Mat patch = m_source(cv::Range(box.yBegin, box.yEnd), cv::Range(box.xBegin, box.xEnd)).clone();
    // The tiles are the parallelism: OpenCV runs single-threaded inside them, in bands
    // of one stripe. A pool nested in ours would only compete for the same processors,
    // and where its threads cannot be created oneTBB ends the process instead of
    // failing the call.
    const int bandRows = std::max(1, kSerialRemapPixels / view.cols);
    for (int y = 0; y < view.rows; y += bandRows) {
        const cv::Range rows(y, std::min(y + bandRows, view.rows));
        // The band shares the pixels of the view, and the map is cut to the same rows. Its
        // coordinates refer to the whole patch, so they need no shift from band to band.
        cv::Mat band = view.rowRange(rows);
        cv::remap(patch, band, map.rowRange(rows), cv::noArray(), m_interpolation, m_borderMode, m_borderValue);
    }
}

void TiledAffineWarp::Run() const {
    KvParallel::For(0, GetTileCount(), [this](int i) { ProcessTile(i); });
}
