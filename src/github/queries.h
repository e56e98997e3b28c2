// The GraphQL documents the client sends, kept byte for byte as GitHub has always received them.
#pragma once

#include <string_view>

namespace github::client {

// Checks are read from the newest commit alone, and only the first 100; no page cursor is
// requested, so further ones go unseen. `__typename` tells the two kinds of check apart, as they
// share no other field. `Int!` is 32-bit: a number above 2147483647 is refused.
inline constexpr std::string_view PR_STATUS_BY_NUMBER_QUERY = R"gql(
query($owner:String!,$name:String!,$number:Int!){
  repository(owner:$owner,name:$name){
    pullRequest(number:$number){
      number url state headRefName headRefOid
      commits(last:1){ nodes{ commit{ statusCheckRollup{ contexts(first:100){ nodes{
        __typename
        ... on CheckRun{ name status conclusion detailsUrl checkSuite{ workflowRun{ workflow{ name } } } }
        ... on StatusContext{ context state targetUrl }
      }}}}}}
    }
  }
})gql";

// A branch may have had several pull requests; the most recently updated wins, whatever its state.
// With #12 closed and #15 open, a late comment on #12 brings #12 back. No match gives an empty
// `nodes`.
inline constexpr std::string_view PR_STATUS_BY_BRANCH_QUERY = R"gql(
query($owner:String!,$name:String!,$branch:String!){
  repository(owner:$owner,name:$name){
    pullRequests(headRefName:$branch,first:1,states:[OPEN,MERGED,CLOSED],orderBy:{field:UPDATED_AT,direction:DESC}){
      nodes{
        number url state headRefName headRefOid
        commits(last:1){ nodes{ commit{ statusCheckRollup{ contexts(first:100){ nodes{
          __typename
          ... on CheckRun{ name status conclusion detailsUrl checkSuite{ workflowRun{ workflow{ name } } } }
          ... on StatusContext{ context state targetUrl }
        }}}}}}
      }
    }
  }
})gql";

// `@me` is whoever owns the token, so the reply differs by account. A pull request both assigned
// and awaiting review appears under both aliases, so up to 60 nodes may hold duplicates.
inline constexpr std::string_view INBOX_QUERY = R"gql(
query{
  reviewRequested: search(query:"is:open is:pr review-requested:@me archived:false", type:ISSUE, first:30){
    nodes{ ...pr }
  }
  assigned: search(query:"is:open is:pr assignee:@me archived:false", type:ISSUE, first:30){
    nodes{ ...pr }
  }
}
fragment pr on PullRequest {
  number title url isDraft updatedAt headRefName
  repository{ nameWithOwner }
  author{ login avatarUrl }
  commits(last:1){ nodes{ commit{ statusCheckRollup{ contexts(first:100){ nodes{
    __typename
    ... on CheckRun{ name status conclusion detailsUrl checkSuite{ workflowRun{ workflow{ name } } } }
    ... on StatusContext{ context state targetUrl }
  }}}}}}
})gql";

// The caller's search strings must contain `is:pr`: `type:ISSUE` also matches issues, which the
// fragment would return as empty objects.
inline constexpr std::string_view PROJECT_PRS_QUERY = R"gql(
query($mine:String!,$review:String!,$assigned:String!){
  mine: search(query:$mine, type:ISSUE, first:30){ nodes{ ...prsum } }
  review: search(query:$review, type:ISSUE, first:30){ nodes{ ...prsum } }
  assigned: search(query:$assigned, type:ISSUE, first:30){ nodes{ ...prsum } }
}
fragment prsum on PullRequest {
  number title url isDraft isCrossRepository updatedAt headRefName baseRefName
  repository{ nameWithOwner }
  author{ login avatarUrl }
})gql";

// Selects the same fields as `prsum` above, so keep the two in step. Closed and merged pull
// requests are found too, and the reply does not tell which state it is.
inline constexpr std::string_view PR_DETAIL_QUERY = R"gql(
query($owner:String!,$name:String!,$number:Int!){
  repository(owner:$owner,name:$name){
    pullRequest(number:$number){
      number title url isDraft isCrossRepository updatedAt headRefName baseRefName
      repository{ nameWithOwner }
      author{ login avatarUrl }
    }
  }
})gql";

}  // namespace github::client
