/*
 * Finds rectangles by working on a grey copy that is shrunk so its longer side is at most
 * workingLongerSide, blurred, turned into a Canny edge map and thickened by one dilation. Each
 * contour of that map is simplified to a polygon. Convex four-sided ones that are large enough,
 * not too thin and not the picture's own border are scored by edgeSupport. Candidates are sorted
 * by score, then by area, and boxes overlapping a kept one by more than 0.8 are dropped. At most
 * maximumObservations boxes are returned, normalised to the working size, which leaves them valid
 * for the full-size image.
 */
#include "vision/rectangle_detector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/normalized_box.h"

namespace tolvane::vision {
namespace {

// One quadrilateral that passed the filters: its corners in working-size pixels, its box clipped
// to the frame, and its edgeSupport score.
struct Candidate {
    std::vector<cv::Point> corners;
    cv::Rect box;
    float confidence = 0;
};

double length(cv::Point a, cv::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The share of points along the outline that lie on an edge.
float edgeSupport(const std::vector<cv::Point>& corners, const cv::Mat& edges) {
    int onEdge = 0;
    int samples = 0;
    for (std::size_t side = 0; side < corners.size(); ++side) {
        const cv::Point from = corners[side];
        const cv::Point to = corners[(side + 1) % corners.size()];
        const int steps = std::max(1, static_cast<int>(length(from, to) / 2));
        for (int step = 0; step <= steps; ++step) {
            const double t = static_cast<double>(step) / steps;
            const int x = static_cast<int>(std::lround(from.x + (to.x - from.x) * t));
            const int y = static_cast<int>(std::lround(from.y + (to.y - from.y) * t));
            if (x < 0 || y < 0 || x >= edges.cols || y >= edges.rows) continue;
            ++samples;
            if (edges.at<std::uint8_t>(y, x) != 0) ++onEdge;
        }
    }
    return samples == 0 ? 0.0f : static_cast<float>(onEdge) / static_cast<float>(samples);
}

// Intersection over union of the two boxes; 0 when both are empty.
double overlap(const cv::Rect& a, const cv::Rect& b) {
    const double shared = (a & b).area();
    const double joined = a.area() + b.area() - shared;
    return joined <= 0 ? 0 : shared / joined;
}

}  // namespace

std::vector<RectangleObservation> detectRectangles(const cv::Mat& bgr, const RectangleLimits& limits) {
    if (bgr.empty()) return {};
    cv::Mat gray;
    // A one-channel input is cloned because the resize and blur below work in place and would
    // otherwise change the caller's pixels.
    if (bgr.channels() == 1) gray = bgr.clone(); else cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    const int longer = std::max(gray.cols, gray.rows);
    // For example, 1600×1200 with a working side of 800 gives a factor of 0.5, so edges are found
    // on 800×600.
    if (longer > limits.workingLongerSide) {
        const double factor = static_cast<double>(limits.workingLongerSide) / longer;
        cv::resize(gray, gray, cv::Size(std::max(1, static_cast<int>(gray.cols * factor)),
                                        std::max(1, static_cast<int>(gray.rows * factor))),
                   0, 0, cv::INTER_AREA);
    }
    cv::GaussianBlur(gray, gray, cv::Size(5, 5), 0);
    cv::Mat edges;
    cv::Canny(gray, edges, 50, 150);
    // Outlines are traced on slightly thickened edges, so a side broken by a
    // pixel or two still closes; support is measured on the same map.
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), 1);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    // In working pixels: 800×600 with minimumSize 0.1 gives 60, so a contour whose perimeter is
    // below 240 is dropped before it is approximated.
    const double minimumSide = limits.minimumSize * std::min(gray.cols, gray.rows);
    const cv::Rect frame(0, 0, gray.cols, gray.rows);
    std::vector<Candidate> candidates;
    for (const auto& contour : contours) {
        const double perimeter = cv::arcLength(contour, true);
        if (perimeter < 4 * minimumSide) continue;
        std::vector<cv::Point> corners;
        // The polygon may stray from the contour by 2% of its perimeter, which lets a slightly
        // curved or jagged side collapse to one straight edge.
        cv::approxPolyDP(contour, corners, 0.02 * perimeter, true);
        if (corners.size() != 4 || !cv::isContourConvex(corners)) continue;
        // Opposite sides are averaged. A 200×100 quadrilateral gives a ratio of 0.5, which passes
        // the default of 0.3.
        const double sideA = (length(corners[0], corners[1]) + length(corners[2], corners[3])) / 2;
        const double sideB = (length(corners[1], corners[2]) + length(corners[3], corners[0])) / 2;
        const double shorter = std::min(sideA, sideB);
        const double longerSide = std::max(sideA, sideB);
        if (shorter < minimumSide || longerSide <= 0 || shorter / longerSide < limits.minimumAspectRatio) continue;
        const cv::Rect box = cv::boundingRect(corners) & frame;
        if (box.area() >= 0.98 * frame.area()) continue;  // the picture's own border
        const float confidence = edgeSupport(corners, edges);
        if (confidence < limits.minimumConfidence) continue;
        candidates.push_back({std::move(corners), box, confidence});
    }
    // Ties in score go to the larger box. stable_sort keeps contour order among candidates that
    // are fully equal, so the output is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.confidence != b.confidence ? a.confidence > b.confidence : a.box.area() > b.box.area();
    });
    // The band of a thickened edge has an outline on either side: one
    // rectangle, kept once.
    std::vector<RectangleObservation> found;
    std::vector<cv::Rect> kept;
    for (const auto& candidate : candidates) {
        // A maximumObservations of 0 stops the loop before the first candidate, so the result is
        // empty.
        if (found.size() == limits.maximumObservations) break;
        if (std::any_of(kept.begin(), kept.end(), [&](const cv::Rect& k) { return overlap(k, candidate.box) > 0.8; })) continue;
        kept.push_back(candidate.box);
        found.push_back({lowerLeftNormalized(candidate.box, gray.size()), candidate.confidence});
    }
    return found;
}

}  // namespace tolvane::vision
