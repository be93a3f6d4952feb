package main

import (
	"github.com/cosmos/cosmos-sdk/client"
	"github.com/cosmos/cosmos-sdk/client/flags"
	authtypes "github.com/cosmos/cosmos-sdk/x/auth/types"
	"github.com/spf13/cobra"
)

// authQueryCommand holds the framework's account lookup: a client that signs with its own
// account number and sequence (--offline --account-number N --sequence S) reads them here.
func authQueryCommand() *cobra.Command {
	cmd := &cobra.Command{Use: "auth", Short: "Query the accounts", RunE: client.ValidateCmd}
	cmd.AddCommand(accountCommand())
	return cmd
}

// accountCommand prints one account as the framework's query service gives it: its type, its
// address, its public key once it has signed, its account number and its sequence.
func accountCommand() *cobra.Command {
	cmd := &cobra.Command{
		Use:   "account ADDRESS",
		Short: "Show an account's number and sequence",
		Args:  cobra.ExactArgs(1),
		RunE: func(cmd *cobra.Command, args []string) error {
			clientCtx, err := client.GetClientQueryContext(cmd)
			if err != nil {
				return err
			}
			res, err := authtypes.NewQueryClient(clientCtx).Account(cmd.Context(), &authtypes.QueryAccountRequest{Address: args[0]})
			if err != nil {
				return err
			}
			return clientCtx.PrintProto(res)
		},
	}
	flags.AddQueryFlagsToCmd(cmd)
	return cmd
}
