package keeper_test

import (
	"encoding/binary"
	"math/rand"
	"testing"

	"github.com/cosmos/cosmos-sdk/types/query"

	"velmora.example/chain/testutil"
	"velmora.example/chain/x/work/keeper"
	"velmora.example/chain/x/work/types"
)

// idKey is an order's key in the listing: its id as 8 big-endian bytes.
func idKey(id uint64) []byte { return binary.BigEndian.AppendUint64(nil, id) }

// ordersStoredOutOfOrder stores orders 1..n in a shuffled order; n above 256 puts ids of one and
// of two significant bytes side by side, where any other key encoding sorts them apart.
func ordersStoredOutOfOrder(t *testing.T, f *testutil.Fixture, n uint64) {
	t.Helper()
	ids := make([]uint64, n)
	for i := range ids {
		ids[i] = uint64(i) + 1
	}
	rand.New(rand.NewSource(29)).Shuffle(len(ids), func(i, j int) { ids[i], ids[j] = ids[j], ids[i] })
	for _, id := range ids {
		f.OpenOrder(t, id)
	}
}

func TestTheListingPagesByNextKeyInIdOrderWithTheNextIdAsItsKey(t *testing.T) {
	f := testutil.NewFixture(t)
	const n = 300
	ordersStoredOutOfOrder(t, f, n)
	server := keeper.NewQueryServer(f.Work)

	var listed []uint64
	page := &query.PageRequest{Limit: 7}
	for pages := 0; ; pages++ {
		if pages > n {
			t.Fatal("the listing does not end")
		}
		reply, err := server.Orders(f.Ctx, &types.QueryOrdersRequest{Pagination: page})
		if err != nil {
			t.Fatal(err)
		}
		for _, order := range reply.Orders {
			listed = append(listed, order.Id)
		}
		next := reply.Pagination.NextKey
		if len(next) == 0 {
			break
		}
		if want := idKey(listed[len(listed)-1] + 1); string(next) != string(want) {
			t.Fatalf("after order %d the next key is %x, want %x", listed[len(listed)-1], next, want)
		}
		page = &query.PageRequest{Key: next, Limit: 7}
	}

	if len(listed) != n {
		t.Fatalf("listed %d orders, want %d", len(listed), n)
	}
	for i, id := range listed {
		if id != uint64(i)+1 {
			t.Fatalf("listing position %d holds order %d, want %d", i, id, i+1)
		}
	}
}

// The provider asks for the pages after the first by offset.
func TestTheListingPagesByOffsetInIdOrderAndCountsTheTotal(t *testing.T) {
	f := testutil.NewFixture(t)
	ordersStoredOutOfOrder(t, f, 300)
	server := keeper.NewQueryServer(f.Work)

	reply, err := server.Orders(f.Ctx, &types.QueryOrdersRequest{
		Pagination: &query.PageRequest{Offset: 250, Limit: 100, CountTotal: true}})
	if err != nil {
		t.Fatal(err)
	}
	if len(reply.Orders) == 0 {
		t.Fatal("the page from offset 250 is empty")
	}
	if len(reply.Orders) != 50 || reply.Orders[0].Id != 251 || reply.Orders[49].Id != 300 {
		t.Fatalf("the page from offset 250 holds %d orders, first %d", len(reply.Orders), reply.Orders[0].Id)
	}
	if len(reply.Pagination.NextKey) != 0 || reply.Pagination.Total != 300 {
		t.Fatalf("the last page's pagination: %v", reply.Pagination)
	}

	reply, err = server.Orders(f.Ctx, &types.QueryOrdersRequest{Pagination: &query.PageRequest{Offset: 0, Limit: 100}})
	if err != nil {
		t.Fatal(err)
	}
	if len(reply.Orders) != 100 || reply.Orders[99].Id != 100 || string(reply.Pagination.NextKey) != string(idKey(101)) {
		t.Fatalf("the first page: %d orders, next key %x", len(reply.Orders), reply.Pagination.NextKey)
	}
}
