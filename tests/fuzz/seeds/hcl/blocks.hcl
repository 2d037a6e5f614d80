svc "web" "x" {
  port = 80, name = "n"
  inner { deep = [[1], [2,],] }
}
"quoted key" = 1, k.e-y = 2
// end
