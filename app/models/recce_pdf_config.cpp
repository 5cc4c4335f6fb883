/*
 * Moves the two names in and leaves the rest at their defaults.
 */
#include "models/recce_pdf_config.h"

#include <utility>

RecceePdfConfig::RecceePdfConfig(QString companyName_, QString projectName_)
    : companyName(std::move(companyName_)), projectName(std::move(projectName_)) {}
