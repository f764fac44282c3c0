// An affine warp over 1024 x 1024 destination tiles, for images too large for
// cv::warpAffine. Each tile copies the source pixels its footprint needs into a
// compact patch and remaps from it, so tiles share nothing but the read-only
// settings and can run on any threads in any order. Each tile runs OpenCV on the
// thread that processes it, never on OpenCV's own pool. Failures are thrown.
#pragma once

#include <array>

#include "imageutil/KvOpenCV.h"

// Half-open pixel ranges; an empty box is all zero.
struct WarpBox {
    int xBegin = 0;
    int xEnd = 0;
    int yBegin = 0;
    int yEnd = 0;

    bool IsEmpty() const { return xBegin >= xEnd || yBegin >= yEnd; }
};

class TiledAffineWarp {
public:
    // Bilinear, and destination pixels whose source point lies outside the source
    // are not written.
    TiledAffineWarp(const cv::Mat& source, const cv::Mat& destination, const cv::Mat& inverseMatrix);
    // With the given interpolation and border: BORDER_CONSTANT fills uncovered
    // pixels (also whole tiles) with borderValue, BORDER_TRANSPARENT leaves them.
    // Other border modes throw std::invalid_argument.
    TiledAffineWarp(const cv::Mat& source, const cv::Mat& destination, const cv::Mat& inverseMatrix,
                    int interpolation, int borderMode, const cv::Scalar& borderValue);

    int GetTilesX() const { return m_tilesX; }
    int GetTilesY() const { return m_tilesY; }
    int GetTileCount() const { return m_tilesX * m_tilesY; }

    // Warps tile i (row-major); an index outside the grid does nothing.
    void ProcessTile(int tileIndex) const;
    // Warps every tile through the engine's parallel loop.
    void Run() const;

    // The source box of the tile's corner pixels (floor of the minimum, ceiling of
    // the maximum), before the margin.
    WarpBox GetSourceBounds(const WarpBox& tile) const;
    WarpBox InflateAndClip(WarpBox box) const;
    WarpBox ValidateSourceBox(WarpBox box) const;
    // CV_32FC2: for each tile pixel its source point relative to the box origin.
    cv::Mat BuildTileMap(const WarpBox& sourceBox, const WarpBox& tile) const;
    // Six values a00, a01, a02, a10, a11, a12 of a 2 x 3 matrix, in single precision.
    static std::array<float, 6> ToFloatMatrix(const cv::Mat& matrix);

    static constexpr int kTileSize = 1024;
    static constexpr int kMargin = 3;

private:
    cv::Mat m_source;
    cv::Mat m_destination;
    cv::Size m_sourceSize;
    cv::Size m_destinationSize;
    int m_interpolation;
    int m_borderMode;
    cv::Scalar m_borderValue;
    int m_tilesX;
    int m_tilesY;
    std::array<float, 6> m_inverse;
};
