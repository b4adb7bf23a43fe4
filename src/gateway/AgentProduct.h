#pragma once
// Numeric product codes of the administration server's product range.

// The agent product, as the server writes it into TQHST_WKS_PRODUCT_NAME for the agent's packages and
// applications.
inline constexpr const wchar_t* kAgentProductCode = L"1103";
// The administration server itself: the product of the console's own tasks (TASKID_PRODUCT_NAME).
inline constexpr const wchar_t* kServerProductCode = L"1093";
