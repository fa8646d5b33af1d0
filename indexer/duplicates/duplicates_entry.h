// The duplicate subsystem as the application wires it: the review state and its control, the
// review actions and their outcomes, the detection job, media removal and the scan's service.
#pragma once

#include "indexer/duplicates/action_outcome.h"
#include "indexer/duplicates/detection_job.h"
#include "indexer/duplicates/media_removal.h"
#include "indexer/duplicates/review_action.h"
#include "indexer/duplicates/review_control.h"
#include "indexer/duplicates/review_state.h"
#include "indexer/duplicates/scan_duplicate_service.h"
