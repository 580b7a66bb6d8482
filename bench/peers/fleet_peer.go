// A fleet checked on Go's crypto/x509 and crypto/tls, the program a user
// would write instead of a batch run: for each manifest line, the expiry of
// the root and the leaf (30 days), the host name, the key against the leaf
// (tls.X509KeyPair) and the chain to the CA file (x509.Verify, server
// authentication). Prints "id<TAB>code" a set, in manifest order, with the
// codes of the batch run (0, 301, 401, 501, 601; 101/201 for files that do
// not load). A CA file is parsed once per path, as a long-running program
// would keep it.
//
// usage: fleet_peer -jobs N MANIFEST   (paths relative to the manifest's directory)
package main

import (
	"bufio"
	"crypto/tls"
	"crypto/x509"
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"path/filepath"
	"runtime"
	"sync"
	"time"
)

type set struct {
	ID   string `json:"id"`
	CA   string `json:"ca"`
	Cert string `json:"cert"`
	Key  string `json:"key"`
	Host string `json:"host"`
}

const margin = 30 * 24 * time.Hour

type roots struct {
	mu    sync.Mutex
	pools map[string]*x509.CertPool
	certs map[string][]*x509.Certificate
}

func (r *roots) load(path string) (*x509.CertPool, []*x509.Certificate, error) {
	r.mu.Lock()
	defer r.mu.Unlock()
	if pool, ok := r.pools[path]; ok {
		return pool, r.certs[path], nil
	}
	pemBytes, err := os.ReadFile(path)
	if err != nil {
		return nil, nil, err
	}
	pool := x509.NewCertPool()
	var certs []*x509.Certificate
	for rest := pemBytes; ; {
		var block *pemBlock
		block, rest = nextCertificate(rest)
		if block == nil {
			break
		}
		cert, err := x509.ParseCertificate(block.der)
		if err != nil {
			return nil, nil, err
		}
		pool.AddCert(cert)
		certs = append(certs, cert)
	}
	if len(certs) == 0 {
		return nil, nil, fmt.Errorf("no certificate in %s", path)
	}
	r.pools[path], r.certs[path] = pool, certs
	return pool, certs, nil
}

func check(s set, dir string, r *roots, now time.Time) int {
	pool, cas, err := r.load(filepath.Join(dir, s.CA))
	if err != nil {
		return 101
	}
	certPEM, err := os.ReadFile(filepath.Join(dir, s.Cert))
	if err != nil {
		return 201
	}
	keyPEM, err := os.ReadFile(filepath.Join(dir, s.Key))
	if err != nil {
		return 201
	}
	var ders [][]byte
	for rest := certPEM; ; {
		var block *pemBlock
		block, rest = nextCertificate(rest)
		if block == nil {
			break
		}
		ders = append(ders, block.der)
	}
	if len(ders) == 0 {
		return 201
	}
	leaf, err := x509.ParseCertificate(ders[0])
	if err != nil {
		return 201
	}
	if cas[0].NotAfter.Sub(now) < margin || leaf.NotAfter.Sub(now) < margin {
		return 301
	}
	if leaf.VerifyHostname(s.Host) != nil {
		return 401
	}
	if _, err := tls.X509KeyPair(certPEM, keyPEM); err != nil {
		return 501
	}
	intermediates := x509.NewCertPool()
	for _, der := range ders[1:] {
		cert, err := x509.ParseCertificate(der)
		if err != nil {
			return 201
		}
		intermediates.AddCert(cert)
	}
	opts := x509.VerifyOptions{Roots: pool, Intermediates: intermediates, CurrentTime: now,
		KeyUsages: []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth}}
	if _, err := leaf.Verify(opts); err != nil {
		return 601
	}
	return 0
}

func main() {
	jobs := flag.Int("jobs", 1, "sets checked at once")
	flag.Parse()
	if flag.NArg() != 1 {
		fmt.Fprintln(os.Stderr, "usage: fleet_peer -jobs N MANIFEST")
		os.Exit(2)
	}
	runtime.GOMAXPROCS(*jobs)
	manifest := flag.Arg(0)
	file, err := os.Open(manifest)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	var sets []set
	scanner := bufio.NewScanner(file)
	for scanner.Scan() {
		var s set
		if err := json.Unmarshal(scanner.Bytes(), &s); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(2)
		}
		sets = append(sets, s)
	}
	dir := filepath.Dir(manifest)
	r := &roots{pools: map[string]*x509.CertPool{}, certs: map[string][]*x509.Certificate{}}
	now := time.Now()
	codes := make([]chan int, len(sets))
	for i := range codes {
		codes[i] = make(chan int, 1)
	}
	next := make(chan int)
	for w := 0; w < *jobs; w++ {
		go func() {
			for i := range next {
				codes[i] <- check(sets[i], dir, r, now)
			}
		}()
	}
	go func() {
		for i := range sets {
			next <- i
		}
		close(next)
	}()
	out := bufio.NewWriter(os.Stdout)
	for i, s := range sets {
		fmt.Fprintf(out, "%s\t%d\n", s.ID, <-codes[i])
	}
	out.Flush()
}
