package main

import "encoding/pem"

type pemBlock struct{ der []byte }

// nextCertificate returns the next CERTIFICATE block of data and what follows it.
func nextCertificate(data []byte) (*pemBlock, []byte) {
	for {
		block, rest := pem.Decode(data)
		if block == nil {
			return nil, rest
		}
		if block.Type == "CERTIFICATE" {
			return &pemBlock{block.Bytes}, rest
		}
		data = rest
	}
}
