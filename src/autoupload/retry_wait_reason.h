#pragma once
// The plain sentence a file waiting after a failed gallery creation or
// duplicate check shows: the service out of reach when the exchange never
// got an answer, else that the service had a problem. (A failed upload
// already has its sentence: uploadFailureDescription.)

#include <string>

#include "api/duplicates/duplicate_check_error.h"
#include "api/nodes/create_node_operation.h"

namespace tolvane {

std::string nodeFailureWaitReason(const CreateNodeOperationError& error);
std::string checkFailureWaitReason(const DuplicateCheckFailure& failure);

}  // namespace tolvane
