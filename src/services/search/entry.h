#pragma once

// The entry of full-text and semantic search: indexes, workers, the sentence model.
// The rest of the folder is its own; other folders include only this header.
#include "services/search/embedding.h"
#include "services/search/embedding_worker.h"
#include "services/search/global_search.h"
#include "services/search/search_index.h"
#include "services/search/search_worker.h"
#include "services/search/sentence_model/model_provider.h"
#include "services/search/vector_index.h"
