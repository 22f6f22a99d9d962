/*
 * Runs one manifest operation record against the Lattis API and reduces the answer to an array of
 * records. execute_operation builds the path from the node id and optional endpoint and adds the
 * field list as a comma-joined "fields" parameter. It then calls the shared Api with the
 * operation's method and api_version. Writes and single-node reads must answer with an object,
 * which becomes one record. Collection reads must answer with an object whose "data" is an array
 * of objects.
 */
#include "orvex/executor.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "trellan_business/api.h"
#include "trellan_business/nodes.h"

namespace orvex::executor {
namespace {

json _response_json(const trellan_business::Response& response) { return response.json_body(); }

std::string join_fields(const std::vector<std::string>& fields) {
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) joined += ',';
    joined += fields[i];
  }
  return joined;
}

}  // namespace

json execute_operation(const json& operation, const std::string& node_id,
                       const std::vector<std::string>& fields, const json& params) {
  // at() throws when the key is missing, so owner, method, api_version and return_cardinality are
  // required.
  const std::string& owner = operation.at("owner").get_ref<const std::string&>();
  const std::string method = operation.at("method").get<std::string>();

  std::string node = node_id;
  // A prefix test: for AdAccount "123" becomes "act_123", while "act_123" is left alone.
  if (owner == "AdAccount" && node.rfind("act_", 0) != 0) node = "act_" + node;

  std::vector<std::string> segments{node};
  const json& endpoint = get_or_null(operation, "endpoint");
  // With an endpoint the path is, for example, {"act_123", "product_sets"}; without one it is the
  // node alone.
  if (!endpoint.is_null()) segments.push_back(endpoint.get<std::string>());

  json request_params = params.is_null() ? json::object() : params;
  // Non-empty fields overwrite any "fields" already in params; an empty list leaves params as they
  // were.
  if (!fields.empty()) request_params["fields"] = join_fields(fields);

  trellan_business::Api& api = client::get_api();
  const std::string api_version = operation.at("api_version").get<std::string>();
  json payload = _response_json(api.call(method, segments, request_params, api_version));

  json records = json::array();
  // Every method other than GET is treated as a write.
  if (method != "GET") {
    if (!payload.is_object()) throw ExecutorError(trellan_business::WRITE_RESPONSE_NOT_OBJECT);
    records.push_back(std::move(payload));
    return records;
  }
  if (operation.at("return_cardinality") == "many") {
    // A payload that is not an object is treated as lacking "data".
    auto data = payload.is_object() ? payload.find("data") : payload.end();
    if (data == payload.end() || !data->is_array())
      throw ExecutorError(trellan_business::COLLECTION_MISSING_DATA);
    // Every element is checked before any is returned, so one bad record fails the whole call.
    for (const auto& element : *data) {
      if (!element.is_object())
        throw ExecutorError("Lattis API collection response holds a record that is not an object");
    }
    // The records are the answer's own: moved, never copied.
    return std::move(*data);
  }
  if (!payload.is_object()) throw ExecutorError(trellan_business::NODE_RESPONSE_NOT_OBJECT);
  records.push_back(std::move(payload));
  return records;
}

}  // namespace orvex::executor
