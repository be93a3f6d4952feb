#!/usr/bin/env bash
# Regenerates the Go code of the protobuf files under proto/ with Debian's protoc and the
# framework's gogoproto plugin (protoc-gen-gocosmos, installed with `go install` at the version
# go.mod pins). The imported framework files are read from the Go module cache, so nothing is
# fetched but Go modules. The generated files are committed; run this after editing a .proto.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v protoc >/dev/null || { echo "protocgen: protoc not found (apt-get install protobuf-compiler)" >&2; exit 1; }

go mod download github.com/cosmos/cosmos-sdk github.com/cosmos/gogoproto github.com/cosmos/cosmos-proto
dir_of() { go list -m -f '{{.Dir}}' "$1"; }
sdk=$(dir_of github.com/cosmos/cosmos-sdk)
gogo=$(dir_of github.com/cosmos/gogoproto)
cosmos_proto=$(dir_of github.com/cosmos/cosmos-proto)
gogo_version=$(go list -m -f '{{.Version}}' github.com/cosmos/gogoproto)

bin="$PWD/.protoc-bin"
GOBIN="$bin" go install "github.com/cosmos/gogoproto/protoc-gen-gocosmos@$gogo_version"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for file in $(cd proto && find . -name '*.proto' | sort); do
  protoc --plugin=protoc-gen-gocosmos="$bin/protoc-gen-gocosmos" \
    -I proto -I "$sdk/proto" -I "$gogo" -I "$cosmos_proto/proto" -I /usr/include \
    --gocosmos_out=plugins=grpc,Mgoogle/protobuf/any.proto=github.com/cosmos/gogoproto/types/any:"$out" \
    "${file#./}"
done
# The go_package of every file is velmora.example/chain/...; copy the results into the module.
cp -r "$out/velmora.example/chain/." .
echo "protocgen: generated $(find "$out" -name '*.go' | wc -l) files"
