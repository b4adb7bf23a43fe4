#pragma once
// The administration server's numeric code of its agent product, as it writes it into
// TQHST_WKS_PRODUCT_NAME for the agent's packages and applications.

inline constexpr const wchar_t* kAgentProductCode = L"1103";
