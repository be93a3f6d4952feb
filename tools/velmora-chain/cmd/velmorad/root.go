package main

import (
	"errors"
	"io"
	"os"
	"path/filepath"
	"time"

	"cosmossdk.io/log"
	cmtcfg "github.com/cometbft/cometbft/config"
	dbm "github.com/cosmos/cosmos-db"
	"github.com/cosmos/cosmos-sdk/client"
	"github.com/cosmos/cosmos-sdk/client/config"
	"github.com/cosmos/cosmos-sdk/client/flags"
	"github.com/cosmos/cosmos-sdk/client/keys"
	"github.com/cosmos/cosmos-sdk/server"
	serverconfig "github.com/cosmos/cosmos-sdk/server/config"
	servertypes "github.com/cosmos/cosmos-sdk/server/types"
	authcmd "github.com/cosmos/cosmos-sdk/x/auth/client/cli"
	authtypes "github.com/cosmos/cosmos-sdk/x/auth/types"
	genutilcli "github.com/cosmos/cosmos-sdk/x/genutil/client/cli"
	"github.com/spf13/cobra"

	"velmora.example/chain/app"
	energycli "velmora.example/chain/x/energy/cli"
	workcli "velmora.example/chain/x/work/cli"
)

// defaultMinGasPrices lets a fee of 2000nulox pay for 500000 gas with room to spare.
const defaultMinGasPrices = "0.002" + app.BondDenom

// defaultBlockTime is the pause after each block: about one block a second.
const defaultBlockTime = time.Second

func defaultNodeHome() string {
	home, err := os.UserHomeDir()
	if err != nil {
		return ".velmorad"
	}
	return filepath.Join(home, ".velmorad")
}

func newRootCmd() *cobra.Command {
	enc := app.NewEncoding()
	home := defaultNodeHome()
	clientCtx := client.Context{}.
		WithCodec(enc.Codec).
		WithInterfaceRegistry(enc.InterfaceRegistry).
		WithTxConfig(enc.TxConfig).
		WithLegacyAmino(enc.Amino).
		WithInput(os.Stdin).
		WithAccountRetriever(authtypes.AccountRetriever{}).
		WithHomeDir(home).
		WithViper("VELMORAD")

	root := &cobra.Command{
		Use:           app.Name,
		Short:         "velmora chain: the work market and its energy records",
		SilenceErrors: true,
		PersistentPreRunE: func(cmd *cobra.Command, _ []string) error {
			cmd.SetOut(cmd.OutOrStdout())
			cmd.SetErr(cmd.ErrOrStderr())
			ctx := clientCtx.WithCmdContext(cmd.Context())
			ctx, err := client.ReadPersistentCommandFlags(ctx, cmd.Flags())
			if err != nil {
				return err
			}
			ctx, err = config.ReadFromClientConfig(ctx)
			if err != nil {
				return err
			}
			if err := client.SetCmdClientContextHandler(ctx, cmd); err != nil {
				return err
			}
			template, appConfig := appConfig()
			return server.InterceptConfigsPreRunHandler(cmd, template, appConfig, cometConfig())
		},
	}

	root.AddCommand(
		genutilcli.InitCmd(app.ModuleBasics, home),
		genutilcli.Commands(enc.TxConfig, app.ModuleBasics, home),
		queryCommand(),
		txCommand(),
		keys.Commands(),
	)
	server.AddCommands(root, home, newApp, exportApp, func(*cobra.Command) {})
	return root
}

func appConfig() (string, any) {
	cfg := serverconfig.DefaultConfig()
	cfg.MinGasPrices = defaultMinGasPrices
	cfg.API.Enable = false
	return serverconfig.DefaultConfigTemplate, cfg
}

func cometConfig() *cmtcfg.Config {
	cfg := cmtcfg.DefaultConfig()
	cfg.Consensus.TimeoutCommit = defaultBlockTime
	return cfg
}

// queryCommand holds the market's listings and the framework's transaction lookup. Every
// query takes --chain-id, which a client may append to all of them.
func queryCommand() *cobra.Command {
	cmd := &cobra.Command{
		Use:                        "query",
		Aliases:                    []string{"q"},
		Short:                      "Querying subcommands",
		DisableFlagParsing:         false,
		SuggestionsMinimumDistance: 2,
		RunE:                       client.ValidateCmd,
	}
	cmd.AddCommand(authcmd.QueryTxCmd(), authcmd.QueryTxsByEventsCmd(), authQueryCommand(), workcli.QueryCmd(), energycli.QueryCmd())
	cmd.PersistentFlags().String(flags.FlagChainID, "", "The network chain ID")
	return cmd
}

func txCommand() *cobra.Command {
	cmd := &cobra.Command{
		Use:                        "tx",
		Short:                      "Transactions subcommands",
		SuggestionsMinimumDistance: 2,
		RunE:                       client.ValidateCmd,
	}
	cmd.AddCommand(authcmd.GetBroadcastCommand(), authcmd.GetSignCommand(), workcli.TxCmd(), energycli.TxCmd())
	return cmd
}

func newApp(logger log.Logger, db dbm.DB, traceStore io.Writer, opts servertypes.AppOptions) servertypes.Application {
	return app.New(logger, db, traceStore, true, server.DefaultBaseappOptions(opts)...)
}

func exportApp(logger log.Logger, db dbm.DB, traceStore io.Writer, height int64, forZeroHeight bool,
	_ []string, opts servertypes.AppOptions, _ []string,
) (servertypes.ExportedApp, error) {
	if forZeroHeight {
		return servertypes.ExportedApp{}, errors.New("export for zero height is not supported")
	}
	chain := app.New(logger, db, traceStore, height == -1, server.DefaultBaseappOptions(opts)...)
	if height != -1 {
		if err := chain.LoadVersion(height); err != nil {
			return servertypes.ExportedApp{}, err
		}
	}
	return chain.Export()
}
