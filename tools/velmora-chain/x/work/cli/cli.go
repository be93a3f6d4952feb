// Package cli holds the work market's commands: the paged order listing and the two
// transactions of a provider.
package cli

import (
	"fmt"
	"strconv"

	"github.com/cosmos/cosmos-sdk/client"
	"github.com/cosmos/cosmos-sdk/client/flags"
	"github.com/cosmos/cosmos-sdk/client/tx"
	sdk "github.com/cosmos/cosmos-sdk/types"
	"github.com/spf13/cobra"

	"velmora.example/chain/x/work/types"
)

func QueryCmd() *cobra.Command {
	cmd := &cobra.Command{Use: types.ModuleName, Short: "Query the work market", RunE: client.ValidateCmd}
	cmd.AddCommand(ordersCmd(), paramsCmd())
	return cmd
}

// ordersCmd lists the orders in ascending id order, a page at a time, with the framework's
// pagination flags (--page-key, --offset, --limit, --count-total, --reverse).
func ordersCmd() *cobra.Command {
	cmd := &cobra.Command{
		Use:   "orders",
		Short: "List the work orders",
		Args:  cobra.NoArgs,
		RunE: func(cmd *cobra.Command, _ []string) error {
			clientCtx, err := client.GetClientQueryContext(cmd)
			if err != nil {
				return err
			}
			page, err := client.ReadPageRequest(cmd.Flags())
			if err != nil {
				return err
			}
			res, err := types.NewQueryClient(clientCtx).Orders(cmd.Context(), &types.QueryOrdersRequest{Pagination: page})
			if err != nil {
				return err
			}
			return clientCtx.PrintProto(res)
		},
	}
	flags.AddQueryFlagsToCmd(cmd)
	flags.AddPaginationFlagsToCmd(cmd, "orders")
	return cmd
}

func paramsCmd() *cobra.Command {
	cmd := &cobra.Command{
		Use:   "params",
		Short: "Show how the chain makes and settles orders",
		Args:  cobra.NoArgs,
		RunE: func(cmd *cobra.Command, _ []string) error {
			clientCtx, err := client.GetClientQueryContext(cmd)
			if err != nil {
				return err
			}
			res, err := types.NewQueryClient(clientCtx).Params(cmd.Context(), &types.QueryParamsRequest{})
			if err != nil {
				return err
			}
			return clientCtx.PrintProto(res)
		},
	}
	flags.AddQueryFlagsToCmd(cmd)
	return cmd
}

func TxCmd() *cobra.Command {
	cmd := &cobra.Command{Use: types.ModuleName, Short: "Work market transactions", RunE: client.ValidateCmd}
	cmd.AddCommand(commitWorkCmd(), submitResultCmd())
	return cmd
}

// ParseOrderID reads an order id: decimal digits, above 0.
func ParseOrderID(text string) (uint64, error) {
	id, err := strconv.ParseUint(text, 10, 64)
	if err != nil || id == 0 {
		return 0, fmt.Errorf("order id %q: want a decimal number above 0", text)
	}
	return id, nil
}

func commitWorkCmd() *cobra.Command {
	cmd := &cobra.Command{
		Use:   "commit-work ID STAKE",
		Short: "Take an open order, locking STAKE (such as 1000nulox) until it is paid",
		Args:  cobra.ExactArgs(2),
		RunE: func(cmd *cobra.Command, args []string) error {
			clientCtx, err := client.GetClientTxContext(cmd)
			if err != nil {
				return err
			}
			id, err := ParseOrderID(args[0])
			if err != nil {
				return err
			}
			stake, err := sdk.ParseCoinNormalized(args[1])
			if err != nil {
				return fmt.Errorf("stake %q: %w", args[1], err)
			}
			msg := &types.MsgCommitWork{Worker: clientCtx.GetFromAddress().String(), OrderId: id, Stake: stake}
			return tx.GenerateOrBroadcastTxCLI(clientCtx, cmd.Flags(), msg)
		},
	}
	flags.AddTxFlagsToCmd(cmd)
	return cmd
}

func submitResultCmd() *cobra.Command {
	cmd := &cobra.Command{
		Use:   "submit-result ID DIGEST",
		Short: "Submit the result digest (64 lower-case hex characters) of an order you committed to",
		Args:  cobra.ExactArgs(2),
		RunE: func(cmd *cobra.Command, args []string) error {
			clientCtx, err := client.GetClientTxContext(cmd)
			if err != nil {
				return err
			}
			id, err := ParseOrderID(args[0])
			if err != nil {
				return err
			}
			if !types.IsHex64(args[1]) {
				return fmt.Errorf("digest %q: want 64 lower-case hexadecimal characters", args[1])
			}
			msg := &types.MsgSubmitResult{Worker: clientCtx.GetFromAddress().String(), OrderId: id, Result: args[1]}
			return tx.GenerateOrBroadcastTxCLI(clientCtx, cmd.Flags(), msg)
		},
	}
	flags.AddTxFlagsToCmd(cmd)
	return cmd
}
