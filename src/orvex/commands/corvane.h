// The `product-feed` group: five hand-written commands on the product feeds of a catalog.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"

namespace orvex::commands::corvane {

/// Fields every read of a product feed requests.
extern const std::vector<std::string> PRODUCT_FEED_FIELDS;
/// Columns of the table and plain forms.
extern const std::vector<std::string> PRODUCT_FEED_COLUMNS;
/// Values of --feed-type ("PRODUCTS" first: the default), matched exactly.
extern const std::vector<std::string> FEED_TYPES;
/// Values of --encoding, matched exactly.
extern const std::vector<std::string> ENCODING_CHOICES;

/// The group; its commands are built when the group is named.
cli::CommandPtr group();

}  // namespace orvex::commands::corvane
