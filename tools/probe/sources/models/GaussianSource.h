// GaussianSource.h - five densities from an elliptical Gaussian over the offsets.
//
// The lobe exp(-((alpha - ca)^2 / 2 sa^2 + (beta - cb)^2 / 2 sb^2)) is taken at
// the 128 x 128 grid points of each bin. Its centre moves linearly with the
// incidence angle (the drift is the change from 0 to 20 degrees) and its widths
// grow linearly by the factor `widen` from 0 to 20 degrees.
//
// Promises: RefuseUnusableGaussianModel refuses, before any work, every parameter that
// is not finite, widths and widening that are not positive, and a width at any
// bin below half a grid step (0.03 / 127 / 2 = 0.00011811), which the grid cannot
// resolve. GaussianDensities then returns five densities and, per bin, the
// warnings a user must see: a lobe more than 1 % of whose mass lies outside the
// grid's +-0.015 is cut off there, and the tables keep only what is inside.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tables/ModelFacts.h"
#include "tools/probe/bins/BinTables.h"

namespace probe {

struct GaussianModel {
    double centreAlpha = 0.0, centreBeta = 0.0;  // at normal incidence
    double driftAlpha = 0.0, driftBeta = 0.0;    // centre change from 0 to 20 degrees
    double sigmaAlpha = 0.003, sigmaBeta = 0.003;
    double widen = 1.0;                          // width factor at 20 degrees over 0

    double CentreAlpha(double deg) const { return centreAlpha + driftAlpha * deg / 20.0; }
    double CentreBeta(double deg) const { return centreBeta + driftBeta * deg / 20.0; }
    double Scale(double deg) const { return 1.0 + (widen - 1.0) * deg / 20.0; }
};

// The demo's example lobe: elliptical, drifting and widening with the angle.
inline GaussianModel DemoGaussianModel() {
    GaussianModel model;
    model.centreAlpha = 0.002, model.centreBeta = -0.001;
    model.driftAlpha = 0.003, model.driftBeta = 0.002;
    model.sigmaAlpha = 0.0025, model.sigmaBeta = 0.0012;
    model.widen = 1.6;
    return model;
}

// Narrowest width the grid resolves: half the step between grid points.
constexpr double MinGaussianWidth = mvt::GridStep / 2;
// Share of a lobe's mass outside the grid above which a bin is warned about.
constexpr double MaxShareOutsideGrid = 0.01;

// Throw UsageError naming the option and what to do, if `model` cannot make
// tables: its messages are in the terms of the options that set it.
void RefuseUnusableGaussianModel(const GaussianModel& model);

// One bin's density; the model must have passed RefuseUnusableGaussianModel.
Density GaussianDensity(const GaussianModel& model, double incidenceDeg);

// The share of one bin's continuous lobe that lies outside the grid.
double GaussianShareOutsideGrid(const GaussianModel& model, double incidenceDeg);

struct GaussianSet {
    std::array<Density, BinCount> densities;
    std::array<std::vector<std::string>, BinCount> warnings;  // per bin, for the user and the set's record
};

// Refuse an unusable model, then make all five bins' densities with their warnings.
GaussianSet GaussianDensities(const GaussianModel& model);

}  // namespace probe
