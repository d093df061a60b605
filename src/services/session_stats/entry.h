#pragma once

// The entry of practice statistics over the sessions.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `get_dashboard_stats`, `get_latest_activity_date`, `get_no_show_stats`, `get_financial_summary`,
// `get_revenue_buckets`, `get_revenue_by_tariff`, `get_patient_engagement`, `get_patient_flow`,
// `get_therapy_duration_stats`, `get_session_status_stats`, `get_session_modality_stats`,
// `get_patient_billing_summary`.
#include "services/session_stats/search_readiness.h"
#include "services/session_stats/stats_service.h"
