// Command velmorad is the velmora chain's node and command line.
package main

import (
	"fmt"
	"os"

	svrcmd "github.com/cosmos/cosmos-sdk/server/cmd"

	"velmora.example/chain/app"
)

func main() {
	app.SetAddressPrefixes()
	if err := svrcmd.Execute(newRootCmd(), "VELMORAD", defaultNodeHome()); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
