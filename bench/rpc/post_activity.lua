-- Activity posts from 32 applications in turn, each with a small activity object.
local n = 0
request = function()
  n = n + 1
  local body = string.format(
    '{"app_id":"%d","activity":{"details":"Ranked","state":"In a match","party":{"size":[%d,4]}}}',
    1000 + n % 32, n % 4 + 1)
  return wrk.format("POST", "/rpc/activity", { ["Content-Type"] = "application/json" }, body)
end
