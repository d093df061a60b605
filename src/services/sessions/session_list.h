#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/local_time.h"
#include "services/sessions/session_query.h"
#include "types/session.h"

// The statements of the session list, apart from their running so that their plans can be read.
namespace tolvarek_desktop::services::sessions {

struct SessionListStatement {
  std::string sql;
  std::vector<SessionQueryBuilder::Param> params;  // in the order of the placeholders
};

// The filters and sort of a list query, the same for a page and for the ids of every page.
Checked<SessionQueryBuilder> session_list_builder(const tolvarek_types::SessionListQuery& query,
                                                  const domain::Clock& clock);

// One integer: the sessions matching the builder's filters, over all pages.
SessionListStatement session_count_statement(const SessionQueryBuilder& builder);

// The page of the builder's limit and offset (`page_size` and 0 without them), in its order.
SessionListStatement session_page_statement(const SessionQueryBuilder& builder, std::int64_t page_size);

}  // namespace tolvarek_desktop::services::sessions
