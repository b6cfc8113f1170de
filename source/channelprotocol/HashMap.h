// HashMap.h: a small map from an integer key to a value (normally a
// pointer) with a fixed number of chained buckets and a pool of nodes. Nodes
// of erased entries are recycled, so a map whose entries come and go stops
// allocating after its first entries. The map never owns what its values
// point to. No locking: each map is used on its owner's thread.
#ifndef PELKO_HASHMAP_H
#define PELKO_HASHMAP_H

#include <deque>

template <class K, class V>
struct CHashNode
{
	K key;
	V value;
	CHashNode *next;
};

// The hash of an integer key is the key itself.
struct HashInt
{
	unsigned long operator()(unsigned long key) const { return key; }
};

template <class K, class V, class H = HashInt>
class CHashMap
{
public:
	typedef CHashNode<K, V> Node;
	static const int BUCKET_COUNT = 53;

	CHashMap() : m_pBuckets(new Node *[BUCKET_COUNT]()), m_pFree(nullptr), m_nBucketCount(BUCKET_COUNT), m_nCount(0)
	{
	}
	virtual ~CHashMap() { delete[] m_pBuckets; }

	CHashMap(const CHashMap &) = delete;
	CHashMap &operator=(const CHashMap &) = delete;

	// Puts the entry at the head of its bucket; an existing entry of the
	// same key stays behind it.
	void Insert(const K &key, const V &value)
	{
		Node *pNode = m_pFree;
		if (pNode != nullptr) {
			m_pFree = pNode->next;
		} else {
			m_pool.push_back(Node());
			pNode = &m_pool.back();
		}
		pNode->key = key;
		pNode->value = value;
		Node *&head = m_pBuckets[Bucket(key)];
		pNode->next = head;
		head = pNode;
		m_nCount++;
	}

	// The value of the entry of the key inserted last, or V() (null).
	V Find(const K &key) const
	{
		for (Node *pNode = m_pBuckets[Bucket(key)]; pNode != nullptr; pNode = pNode->next) {
			if (pNode->key == key)
				return pNode->value;
		}
		return V();
	}

	// Removes the entry of the key inserted last; false when there is none.
	bool Erase(const K &key)
	{
		for (Node **ppLink = &m_pBuckets[Bucket(key)]; *ppLink != nullptr; ppLink = &(*ppLink)->next) {
			Node *pNode = *ppLink;
			if (pNode->key == key) {
				*ppLink = pNode->next;
				pNode->next = m_pFree;
				m_pFree = pNode;
				m_nCount--;
				return true;
			}
		}
		return false;
	}

	// Empties the map and frees its nodes.
	void Clear()
	{
		for (int i = 0; i < m_nBucketCount; i++)
			m_pBuckets[i] = nullptr;
		m_pool.clear();
		m_pFree = nullptr;
		m_nCount = 0;
	}

	int GetCount() const { return m_nCount; }
	bool IsEmpty() const { return m_nCount == 0; }
	// Nodes allocated so far, in the map or free.
	int GetPoolSize() const { return static_cast<int>(m_pool.size()); }
	int GetBucket(const K &key) const { return Bucket(key); }

	// Iteration: buckets from 0 to 52, each chain from its head. First()
	// is the head of the first non-empty bucket, null for an empty map.
	Node *First() const { return FirstFrom(0); }
	Node *Next(const Node *pNode) const
	{
		if (pNode->next != nullptr)
			return pNode->next;
		return FirstFrom(Bucket(pNode->key) + 1);
	}

	class iterator
	{
	public:
		iterator(const CHashMap *pMap, Node *pNode) : m_pMap(pMap), m_pNode(pNode) {}
		Node &operator*() const { return *m_pNode; }
		Node *operator->() const { return m_pNode; }
		iterator &operator++()
		{
			m_pNode = m_pMap->Next(m_pNode);
			return *this;
		}
		bool operator==(const iterator &other) const { return m_pNode == other.m_pNode; }
		bool operator!=(const iterator &other) const { return m_pNode != other.m_pNode; }

	private:
		const CHashMap *m_pMap;
		Node *m_pNode;
	};
	iterator begin() const { return iterator(this, First()); }
	iterator end() const { return iterator(this, nullptr); }

private:
	int Bucket(const K &key) const
	{
		return static_cast<int>(static_cast<unsigned long>(m_hash(static_cast<unsigned long>(key))) %
		                        static_cast<unsigned long>(m_nBucketCount));
	}
	Node *FirstFrom(int nBucket) const
	{
		for (int i = nBucket; i < m_nBucketCount; i++) {
			if (m_pBuckets[i] != nullptr)
				return m_pBuckets[i];
		}
		return nullptr;
	}

	H m_hash;
	Node **m_pBuckets;
	std::deque<Node> m_pool;
	Node *m_pFree;
	int m_nBucketCount;
	int m_nCount;
};

#endif
