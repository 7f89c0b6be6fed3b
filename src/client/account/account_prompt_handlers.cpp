/*
 * Turns a region's payment permission into whether buying is offered.
 */
#include "account/account_prompt_handlers.h"

#include "gateway/payment_region.h"

bool accountPurchaseAvailable(const PaymentRegion& region) { return region.allowed() != std::optional<bool>(false); }
