/*
 * Finds the count belonging to an executor's context; use_service creates it on first use, then
 * returns the same one.
 */
#include "rt/awaited_answers.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace rt {

AwaitedAnswers& AwaitedAnswers::of(const boost::asio::any_io_executor& executor) {
  return boost::asio::use_service<AwaitedAnswers>(boost::asio::query(executor, boost::asio::execution::context));
}

}  // namespace rt
